#pragma once

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <functional>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// Replaces a package folder's files by an encrypted package without ever losing or mixing the source.
//
// The encrypted package is written into a private work folder beside the source (same file system).
// Commit then moves the source files that the new package replaces into a second private folder beside
// the source, moves the new files in (nested paths included) and records that the replacement is done;
// Finish deletes the originals. Any failure before that point moves everything back. A marker file
// beside the source records each phase, so that Recover (at the next start) undoes an interrupted
// replacement, or finishes one that was already complete.
//
// Beside "<parent>/<name>": "<parent>/.<name>.vantel-encrypted" (work), "<parent>/.<name>.vantel-original"
// (the originals while they are replaced) and "<parent>/.<name>.vantel-replace" (the marker).
class InPlaceReplacement {
public:
    // The source could not be put back after a failed replacement; the message says where its files are.
    ORVANE_DECLARE_EXCEPTION(SourceNotRestoredException);

    enum class Recovery { None, Undone, Finished };

    // Called before every move with the phase ("aside", "in", "back") and the path relative to the package;
    // an exception from it fails the move. Tests use it to break a replacement half way.
    using MoveHook = std::function<void(const std::string& phase, const std::string& relativePath)>;

    InPlaceReplacement(const std::string& sourceDir, const CppUtils::Uuid& jobId);
    // Undoes whatever Commit has not completed and removes the work folder (nothing thrown).
    ~InPlaceReplacement();
    InPlaceReplacement(const InPlaceReplacement&) = delete;
    InPlaceReplacement& operator=(const InPlaceReplacement&) = delete;

    // The source folder as an absolute, normalised path: one text for every spelling of the folder.
    const std::string& SourceDir() const { return _sourceDir; }
    // The folder the encrypter writes into.
    const std::string& WorkDir() const { return _workDir; }
    void SetMoveHook(MoveHook hook) { _moveHook = std::move(hook); }

    // Checks that the work folders can live beside the source on its file system, writes the marker and
    // creates an empty work folder. Refuses (OrvaneException) while another replacement of the folder is
    // pending or when a private folder is in the way.
    void Prepare();
    // Puts the work folder's files in place of the source's (and drops the source's ASSETMAP and VOLINDEX
    // of the other naming). On failure everything is moved back and the error is rethrown as an
    // OrvaneException; SourceNotRestoredException when moving back failed too.
    void Commit();
    // After Commit: deletes the originals, the work folder and the marker. Failures are only logged; the
    // marker then stays and the next Recover finishes the job.
    void Finish();
    // Without Commit (failed or stopped encryption): removes the work folder and the marker.
    void Discard();

    // Finishes or undoes an interrupted replacement of the folder, when its marker says there is one.
    // jobId receives the job the marker names. SourceNotRestoredException when the undo fails.
    static Recovery Recover(const std::string& sourceDir, CppUtils::Uuid* jobId = nullptr);

private:
    enum class _State { Idle, Prepared, Committed, Done };

    void _WriteMarker(const std::string& state) const;
    void _MoveBack();
    void _Move(const std::string& phase, const std::string& relativePath, const std::string& from,
               const std::string& to);

    std::string _sourceDir;
    std::string _workDir;
    std::string _asideDir;
    std::string _markerPath;
    CppUtils::Uuid _jobId;
    _State _state = _State::Idle;
    std::vector<std::string> _newFiles;
    std::vector<std::string> _originals;
    std::vector<std::string> _createdDirs;
    MoveHook _moveHook;
};

} // namespace Orvane::LibLocker
