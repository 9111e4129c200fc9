// go-tar -C <package folder> -T <list file> -cf <tar file>
#include "SubtitleTarWriter.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    std::string baseDir, listPath, tarPath;
    // Each option consumes the next argument as its value, and a repeated option overwrites the
    // earlier one. An option given as the last argument exits with code 2.
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "go-tar: option " << option << " needs a value\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "-C")
            baseDir = value;
        else if (option == "-T")
            listPath = value;
        else if (option == "-cf")
            tarPath = value;
        else {
            std::cerr << "go-tar: unknown option " << option << "\n";
            return 2;
        }
    }
    // All three options are required: a missing one gives the usage message and exit code 2, while
    // reading or packing failures give exit code 1.
    if (baseDir.empty() || listPath.empty() || tarPath.empty()) {
        std::cerr << "usage: go-tar -C <folder> -T <list file> -cf <tar file>\n";
        return 2;
    }
    try {
        // The list is read first, so a bad list fails before the folder is checked or the tar is
        // created.
        Orvane::GoTar::WriteSubtitleTar(baseDir, Orvane::GoTar::ReadFileList(listPath), tarPath);
    } catch (const std::exception& error) {
        std::cerr << "go-tar: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
