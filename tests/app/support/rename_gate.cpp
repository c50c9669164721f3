/*
 * Stands in front of the C library's rename, renameat and renameat2 for the whole program. Before
 * each real rename, the wrapper checks the one live gate: when the new name's file name equals the
 * gate's name and its resolved folder starts with the gate's folder, the gate's hook runs on the
 * renaming thread. RenameGate's constructor swaps a new gate into gLive and deletes the one it
 * replaces, and its destructor swaps in null.
 */
#include "tests/app/support/rename_gate.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>

namespace quivane::app::test {
namespace {

struct Gate {
    std::filesystem::path folder;
    std::string name;
    std::function<void()> reached;
    std::once_flag once;
};

// The gate every renaming thread loads. It is atomic so a test can set or clear it while other
// threads rename.
std::atomic<Gate*> gLive{nullptr};

// The new name's folder: the descriptor's for a relative name with one, else the name's own.
std::filesystem::path folderOf(int dirfd, const char* path) {
    const std::filesystem::path name(path);
    if (name.is_absolute() || dirfd == AT_FDCWD) return std::filesystem::absolute(name).parent_path();
    char target[4096];
    // The descriptor's folder is read back through /proc/self/fd. A failed read gives an empty
    // path.
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(dirfd)).c_str(), target, sizeof target);
    if (length <= 0) return {};
    return (std::filesystem::path(std::string(target, static_cast<std::size_t>(length))) / name).parent_path();
}

void atRename(int dirfd, const char* newpath) {
    Gate* gate = gLive.load();
    if (gate == nullptr || newpath == nullptr) return;
    // The cheap file name test comes first, so most renames skip the path resolution.
    if (std::filesystem::path(newpath).filename() != gate->name) return;
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(folderOf(dirfd, newpath), error);
    const std::string text = folder.string();
    const std::string prefix = gate->folder.string();
    // This is a string prefix test, so a folder below the gate's folder matches too: with a gate
    // at /t/a, a rename into /t/a/b passes.
    if (error || text.compare(0, prefix.size(), prefix) != 0) return;
    // call_once makes the hook run at most once per gate, even when several threads rename that
    // name at once.
    std::call_once(gate->once, [gate] {
        if (gate->reached) gate->reached();
    });
}

template <class Fn>
Fn real(const char* symbol) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, symbol));
}

}  // namespace

RenameGate::RenameGate(std::filesystem::path folder, std::string name, std::function<void()> reached) {
    std::error_code error;
    // The folder is resolved the same way as at rename time, so the prefix test compares like with
    // like.
    auto* gate = new Gate{std::filesystem::weakly_canonical(folder, error), std::move(name), std::move(reached), {}};
    delete gLive.exchange(gate);
}

RenameGate::~RenameGate() { delete gLive.exchange(nullptr); }

}  // namespace quivane::app::test

// The C library's renames, each after the gate.
extern "C" int rename(const char* oldpath, const char* newpath) {
    // RTLD_NEXT gives the next definition after this one, the C library's. The static means it is
    // looked up on the first call only.
    static const auto next = quivane::app::test::real<int (*)(const char*, const char*)>("rename");
    quivane::app::test::atRename(AT_FDCWD, newpath);
    return next(oldpath, newpath);
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    static const auto next = quivane::app::test::real<int (*)(int, const char*, int, const char*)>("renameat");
    quivane::app::test::atRename(newdirfd, newpath);
    return next(olddirfd, oldpath, newdirfd, newpath);
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    static const auto next =
        quivane::app::test::real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    quivane::app::test::atRename(newdirfd, newpath);
    return next(olddirfd, oldpath, newdirfd, newpath, flags);
}
