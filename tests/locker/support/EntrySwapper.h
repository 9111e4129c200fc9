#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace Orvane::Test {

// Another account of a shared folder that may rename its entries (group-writable, without the sticky bit), on a
// thread of its own: the moment a folder of the given name appears in the folder (made there, or moved in), it
// renames that folder to `aside` and the folder `replacement` to that name. Watching starts with the object,
// so no arrival is missed; it ends after the swap or with the object.
class EntrySwapper {
public:
    EntrySwapper(const std::string& folder, const std::string& name, const std::string& aside,
                 const std::string& replacement);
    ~EntrySwapper();
    EntrySwapper(const EntrySwapper&) = delete;
    EntrySwapper& operator=(const EntrySwapper&) = delete;

    // Whether both renames were made.
    bool Swapped() const { return _swapped; }
    // What went wrong when they were not (empty while the folder has not appeared).
    std::string Failure() const;

private:
    void _Watch();
    bool _Swap();

    std::string _folder;
    std::string _name;
    std::string _aside;
    std::string _replacement;
    int _inotify = -1;
    int _stop[2] = {-1, -1};
    std::atomic<bool> _swapped{false};
    std::atomic<bool> _done{false};
    std::string _failure; // written by the watcher before it sets _done
    std::thread _watcher;
};

} // namespace Orvane::Test
