#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The single-instance lock: a QLockFile held for the whole run. A lock left behind by a process
// that no longer runs (a crash, kill -9) is stale and taken over.
class SingleInstance {
public:
    enum class Outcome {
        Acquired,    // this process holds the lock now
        HeldByOther, // another running instance holds it
        Failed       // the lock file could not be made (permissions, missing folder, full disk)
    };

    struct Result {
        Outcome outcome = Outcome::Failed;
        std::unique_ptr<QLockFile> lock; // set when acquired
        QString error;                   // set when failed: what went wrong, for the user
    };

    // Tries once, without waiting.
    static Result Acquire(const QString& lockFilePath);
};
