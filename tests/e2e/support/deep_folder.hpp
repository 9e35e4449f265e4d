#pragma once
// End-to-end support: a chain of nested folders below a folder, deep enough that the whole path is
// longer than the kernel will name (its path limit, and what a /proc link can hold), given to an
// account with a copy of a program at its bottom. Such a path can be made and used only a step at
// a time, so each folder is held open; the program and the folders are removed, deepest first,
// when the owner goes, even when the test fails.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace norvale::e2e {

class DeepFolder {
public:
    // Folders of 200-letter names below `base` until the path is longer than `longerThan` bytes,
    // each owned by `uid` and `gid` with mode 0755. made() says whether it worked.
    DeepFolder(const std::filesystem::path& base, std::size_t longerThan, uid_t uid, gid_t gid)
        : uid_(uid), gid_(gid), length_(base.string().size()) {
        int above = ::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        if (above < 0) return;
        folders_.push_back(above);
        while (length_ <= longerThan) {
            const std::string name(200, static_cast<char>('a' + folders_.size() % 26));
            if (::mkdirat(above, name.c_str(), 0755) != 0) return;
            names_.push_back(name);
            const int folder = ::openat(above, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (folder < 0) return;
            folders_.push_back(folder);
            if (::fchown(folder, uid_, gid_) != 0) return;
            above = folder;
            length_ += 1 + name.size();
        }
        made_ = true;
    }

    ~DeepFolder() {
        for (const std::string& file : files_) ::unlinkat(bottom(), file.c_str(), 0);
        // Folder i + 1 is the entry names_[i] of folder i.
        for (std::size_t i = names_.size(); i-- > 0;) ::unlinkat(folders_[i], names_[i].c_str(), AT_REMOVEDIR);
        for (const int folder : folders_) ::close(folder);
    }

    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    bool made() const { return made_; }
    // The deepest folder, open.
    int bottom() const { return folders_.back(); }
    // The length of the deepest folder's whole path.
    std::size_t pathLength() const { return length_; }

    // Copies the program `from` into the deepest folder as `name`, owned like the folders and
    // runnable by everyone; whether it worked.
    bool placeProgram(const std::filesystem::path& from, const std::string& name) {
        if (!made_) return false;
        const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) return false;
        const int copy = ::openat(bottom(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        if (copy < 0) {
            ::close(source);
            return false;
        }
        files_.push_back(name);
        bool copied = true;
        char buffer[65536];
        for (ssize_t got; copied && (got = ::read(source, buffer, sizeof buffer)) != 0;) {
            copied = got > 0 && ::write(copy, buffer, static_cast<std::size_t>(got)) == got;
        }
        copied = copied && ::fchown(copy, uid_, gid_) == 0 && ::fchmod(copy, 0755) == 0;
        ::close(source);
        ::close(copy);
        return copied;
    }

private:
    uid_t uid_;
    gid_t gid_;
    std::size_t length_;
    std::vector<int> folders_;        // the base, then each folder below it
    std::vector<std::string> names_;  // the name of each folder below the base
    std::vector<std::string> files_;  // what was placed at the bottom
    bool made_ = false;
};

}  // namespace norvale::e2e
