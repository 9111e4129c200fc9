/*
 * Runs "openssl s_server -WWW" as a child process for HTTPS tests, and makes self-signed
 * certificates with "openssl req". The constructor forks the server with its stdout and stderr
 * sent into a pipe, reads that pipe until the server prints the port it listens on, and keeps the
 * pid and the pipe's read end. The destructor stops the child, reaps it and closes the pipe.
 */
#include "OpensslServer.h"

#include <TestPaths.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane::Test {

OpensslServer::OpensslServer(const std::string& folder, const std::string& certificate, const std::string& key,
                             const std::vector<std::string>& extraArguments)
{
    // Port 0 lets the system pick a free port, which is learned from the server's ACCEPT line.
    std::vector<std::string> arguments = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate,
                                          "-key",    key,        "-WWW"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child sends both output streams into the pipe and closes its own copies of the ends, so
    // the parent's read sees end of file once the child exits.
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        // -WWW serves paths relative to the working directory, so the child moves into the folder
        // first.
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(&argument[0]);
        argv.push_back(nullptr);
        execvp("openssl", argv.data());
        // _exit(127) is reached only when exec fails; _exit skips the exit handlers the forked
        // copy of the parent would otherwise run.
        _exit(127);
    }
    close(pipeEnds[1]);
    _pid = pid;
    _output = pipeEnds[0];

    // "ACCEPT 127.0.0.1:PORT" comes once the socket listens.
    std::string line;
    char c;
    // Reads one byte at a time so nothing after the ACCEPT line is read; end of file or a read
    // error ends the loop.
    while (read(_output, &c, 1) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        const std::size_t colon = line.rfind(':');
        if (line.rfind("ACCEPT", 0) == 0 && colon != std::string::npos) {
            _port = std::stoi(line.substr(colon + 1));
            return;
        }
        line.clear();
    }
    // Reached when the output ended with no ACCEPT line. The child is stopped and reaped, and the
    // partial last line goes into the exception.
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
    close(_output);
    throw std::runtime_error("openssl s_server did not start: " + line);
}

// SIGTERM stops the server; waitpid reaps it so it leaves no zombie.
OpensslServer::~OpensslServer()
{
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
    close(_output);
}

void MakeSelfSignedCertificate(const std::string& folder, const std::string& name, const std::string& dnsName)
{
    const std::string base = folder + "/" + name;
    std::string output;
    // -nodes writes the key unencrypted, -days 2 keeps the certificate short-lived, and the
    // subjectAltName entry lets the name match under hostname checks. 2>&1 puts openssl's error
    // text in the exception.
    const int status = RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " +
                                      ShellQuote(base + ".key") + " -out " + ShellQuote(base + ".crt") + " -subj " +
                                      ShellQuote("/CN=" + dnsName) + " -addext " +
                                      ShellQuote("subjectAltName=DNS:" + dnsName) + " 2>&1",
                                  &output);
    if (status != 0)
        throw std::runtime_error("openssl req failed: " + output);
}

} // namespace Orvane::Test
