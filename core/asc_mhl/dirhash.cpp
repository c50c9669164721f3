#include "core/asc_mhl/dirhash.hpp"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/base/text.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/regular_file.hpp"

namespace quivane::asc_mhl::dirhash {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBlock = 1024 * 1024;
// Enough to keep a fast drive busy; more threads only make a spinning disk seek.
constexpr unsigned kMaxHashThreads = 4;

std::string hash_bytes(HashFormat format, std::span<const std::uint8_t> bytes) {
    if (format == HashFormat::Xxh64) return xxh64_hex(XXH64(bytes.data(), bytes.size(), 0));
    return c4::id_of_bytes(bytes);
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

IoError from_digest_error(const DigestDecodeError& e) { return IoError::custom(e.display()); }

// Hashes one file through the caller's read buffer, so worker threads reuse one block each.
std::expected<std::string, IoError> hash_file_with_buffer(const fs::path& path, HashFormat format,
                                                          std::span<std::uint8_t> buffer) {
    platform::FileIo& io = platform::file_io();
    auto opened = platform::open_regular_for_reading(path);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const platform::UniqueFd fd = std::move(*opened);
    io.advise(fd.get(), platform::Advice::Sequential);
    const c4::Reader reader = c4::fd_reader(fd.get());
    if (format == HashFormat::C4) return c4::hash_reader(reader);

    struct FreeState {
        void operator()(XXH64_state_t* s) const { XXH64_freeState(s); }
    };
    std::unique_ptr<XXH64_state_t, FreeState> state(XXH64_createState());
    if (!state || XXH64_reset(state.get(), 0) != XXH_OK) return std::unexpected(IoError::from_errno(ENOMEM));
    for (;;) {
        auto n = reader(buffer);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        XXH64_update(state.get(), buffer.data(), *n);
    }
    return xxh64_hex(XXH64_digest(state.get()));
}

// The walk is done in two passes so files can be hashed in parallel with a result identical to a sequential
// recursive walk: first every folder is listed in depth-first order (which fixes the order files would be hashed
// in), then the files are hashed, then the folders are aggregated bottom-up.
struct PlanEntry {
    std::string name;
    bool is_directory;
    std::size_t index;  // into Plan::directories or Plan::files
};

struct PlanDirectory {
    std::string relative;  // the names as listed (the key of its hashes)
    fs::path path;         // where it lies: the names' own bytes, which the listed form may escape
    std::vector<PlanEntry> entries;
};

struct PlanFile {
    fs::path path;
    std::string digest;
    std::optional<IoError> error;
};

struct Plan {
    fs::path root;
    std::vector<std::string> patterns;
    std::vector<PlanDirectory> directories;
    std::vector<PlanFile> files;
    // The listing failure that stopped the walk and how many files a sequential walk would have hashed first.
    std::optional<IoError> walk_error;
    std::size_t files_before_walk_error = 0;
};

std::string join_relative(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

// Returns false once a listing failed; the failure is recorded in the plan.
bool plan_directory(Plan& plan, std::size_t dir_index) {
    auto children = sorted_children(plan.directories[dir_index].path, plan.patterns);
    if (!children) {
        plan.walk_error = children.error();
        plan.files_before_walk_error = plan.files.size();
        return false;
    }
    for (auto& child : *children) {
        switch (child.kind) {
            case ChildKind::File:
                plan.directories[dir_index].entries.push_back({child.name, false, plan.files.size()});
                plan.files.push_back(PlanFile{std::move(child.path), {}, std::nullopt});
                break;
            case ChildKind::Directory: {
                const std::size_t sub = plan.directories.size();
                plan.directories.push_back(PlanDirectory{
                    join_relative(plan.directories[dir_index].relative, child.name), std::move(child.path), {}});
                plan.directories[dir_index].entries.push_back({child.name, true, sub});
                if (!plan_directory(plan, sub)) return false;
                break;
            }
            case ChildKind::Other:
                break;
        }
    }
    return true;
}

// Hashes files [0, limit) on up to kMaxHashThreads threads (the caller's included). Returns the index of the
// first file that failed, or `limit`. Files after a known failure are not started, since their result is unused.
std::size_t hash_planned_files(Plan& plan, HashFormat format, std::size_t limit) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> first_error{limit};
    auto work = [&] {
        auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlock);
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= limit || i > first_error.load(std::memory_order_relaxed)) return;
            auto digest = hash_file_with_buffer(plan.files[i].path, format, {buffer.get(), kReadBlock});
            if (digest) {
                plan.files[i].digest = std::move(*digest);
                continue;
            }
            plan.files[i].error = std::move(digest.error());
            std::size_t seen = first_error.load(std::memory_order_relaxed);
            while (i < seen && !first_error.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
            }
        }
    };

    unsigned hw = std::thread::hardware_concurrency();
    const std::size_t wanted = std::min<std::size_t>({kMaxHashThreads, hw == 0 ? 1 : hw, limit});
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the calling thread does the rest
        }
    }
    work();
    for (auto& h : helpers)
        h.join();
    return first_error.load();
}

}  // namespace

IgnoreSpec IgnoreSpec::default_spec() {
    IgnoreSpec spec;
    spec.add(".DS_Store");
    spec.add("ascmhl");
    spec.add("ascmhl/");
    return spec;
}

void IgnoreSpec::add(std::string pattern) {
    if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(std::move(pattern));
}

bool PathComponentLess::operator()(std::string_view a, std::string_view b) const {
    // Comparing with "/" ranked below every other byte (and the end below "/") is the same as comparing
    // component by component.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        if (x == '/') return true;
        if (y == '/') return false;
        return x < y;
    }
    return a.size() < b.size();
}

std::string DigestDecodeError::display() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, digest_error::InvalidHexLength>) {
                return "invalid hex digest length " + std::to_string(e.actual) + "; expected an even length";
            } else if constexpr (std::is_same_v<T, digest_error::InvalidHexCharacter>) {
                return "invalid hex digest character " + c4::char_literal(e.character) + " at byte " +
                       std::to_string(e.index);
            } else {
                return e.error.display();
            }
        },
        value);
}

std::expected<std::vector<std::uint8_t>, DigestDecodeError> bytes_from_string_digest(HashFormat format,
                                                                                     std::string_view text) {
    if (format == HashFormat::C4) {
        auto digest = c4::decode_digest(text);
        if (!digest) return std::unexpected(DigestDecodeError{digest_error::InvalidC4{digest.error()}});
        return std::vector<std::uint8_t>(digest->begin(), digest->end());
    }
    if (text.size() % 2 != 0) return std::unexpected(DigestDecodeError{digest_error::InvalidHexLength{text.size()}});
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(static_cast<unsigned char>(text[i]));
        if (hi < 0) {
            return std::unexpected(
                DigestDecodeError{digest_error::InvalidHexCharacter{static_cast<unsigned char>(text[i]), i}});
        }
        const int lo = hex_value(static_cast<unsigned char>(text[i + 1]));
        if (lo < 0) {
            return std::unexpected(
                DigestDecodeError{digest_error::InvalidHexCharacter{static_cast<unsigned char>(text[i + 1]), i + 1}});
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::expected<std::string, DigestDecodeError> hash_of_hash_list(HashFormat format,
                                                                std::span<const std::string> digests) {
    std::vector<std::string> sorted(digests.begin(), digests.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint8_t> bytes;
    for (const auto& d : sorted) {
        auto b = bytes_from_string_digest(format, d);
        if (!b) return std::unexpected(b.error());
        bytes.insert(bytes.end(), b->begin(), b->end());
    }
    return hash_bytes(format, bytes);
}

std::expected<std::string, DigestDecodeError> structure_hash_for_child(HashFormat format, std::string_view name,
                                                                       std::string_view digest) {
    auto b = bytes_from_string_digest(format, digest);
    if (!b) return std::unexpected(b.error());
    std::vector<std::uint8_t> bytes(name.begin(), name.end());
    bytes.insert(bytes.end(), b->begin(), b->end());
    return hash_bytes(format, bytes);
}

std::expected<std::string, IoError> hash_file(const fs::path& path, HashFormat format) {
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlock);
    return hash_file_with_buffer(path, format, {buffer.get(), kReadBlock});
}

std::expected<std::vector<Child>, IoError> sorted_children(const fs::path& directory,
                                                           std::span<const std::string> patterns) {
    platform::FileIo& io = platform::file_io();
    auto names = io.list_directory(directory);
    if (!names) return std::unexpected(IoError::from_errno(names.error()));

    std::vector<Child> kept;
    // The folder's names, asked only for a name that takes the escaped form (which must be none of them).
    std::optional<std::set<std::string>> siblings;
    const auto taken = [&](std::string_view text) {
        if (!siblings) siblings.emplace(names->begin(), names->end());
        return siblings->contains(std::string(text));
    };
    for (const std::string& name : *names) {
        const fs::path path = directory / name;
        auto own = io.lstat(path);
        if (!own) return std::unexpected(IoError::from_errno(own.error()));

        // Names are hashed as the manifest lists them: as they are wherever XML can hold them, escaped where it
        // cannot.
        const std::string shown = hash_list_name_text(name, taken);
        ChildKind kind = ChildKind::Other;
        if (S_ISLNK(own->st_mode)) {
            // A link is judged by its target; links to folders are never followed (they could loop or leave the
            // scope), and a broken link has no target.
            auto target = io.stat(path);
            if (target && S_ISREG(target->st_mode)) kind = ChildKind::File;
        } else if (S_ISDIR(own->st_mode)) {
            kind = ChildKind::Directory;
        } else if (S_ISREG(own->st_mode)) {
            kind = ChildKind::File;
        }

        const bool ignored = std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
            if (kind == ChildKind::Directory) {
                std::string_view stripped = p;
                while (!stripped.empty() && stripped.back() == '/')
                    stripped.remove_suffix(1);
                return p == shown || stripped == shown;
            }
            return !p.ends_with('/') && p == shown;
        });
        if (ignored) continue;
        kept.push_back(Child{shown, path, kind});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
    return kept;
}

std::expected<DirectoryHashes, IoError> hash_directory_recursive(const fs::path& root, const std::string& relative,
                                                                 HashFormat format, const IgnoreSpec& ignore,
                                                                 DirectoryMap& directories) {
    Plan plan;
    plan.root = root;
    plan.patterns = ignore.patterns;
    plan.directories.push_back(PlanDirectory{relative, relative.empty() ? root : root / relative, {}});
    const bool walked = plan_directory(plan, 0);

    const std::size_t limit = walked ? plan.files.size() : plan.files_before_walk_error;
    const std::size_t failed = hash_planned_files(plan, format, limit);
    if (failed < limit) return std::unexpected(std::move(*plan.files[failed].error));
    if (!walked) return std::unexpected(std::move(*plan.walk_error));

    // Children always have higher indices than their parent, so a reverse pass sees every sub-folder first.
    std::vector<DirectoryHashes> results(plan.directories.size());
    for (std::size_t d = plan.directories.size(); d-- > 0;) {
        std::vector<std::string> content;
        std::vector<std::string> structure;
        content.reserve(plan.directories[d].entries.size());
        structure.reserve(plan.directories[d].entries.size());
        for (const auto& entry : plan.directories[d].entries) {
            const std::string& c = entry.is_directory ? results[entry.index].content : plan.files[entry.index].digest;
            const std::string& s = entry.is_directory ? results[entry.index].structure : plan.files[entry.index].digest;
            auto child_structure = structure_hash_for_child(format, entry.name, s);
            if (!child_structure) return std::unexpected(from_digest_error(child_structure.error()));
            content.push_back(c);
            structure.push_back(std::move(*child_structure));
        }
        auto c = hash_of_hash_list(format, content);
        if (!c) return std::unexpected(from_digest_error(c.error()));
        auto s = hash_of_hash_list(format, structure);
        if (!s) return std::unexpected(from_digest_error(s.error()));
        results[d] = DirectoryHashes{std::move(*c), std::move(*s)};
        if (d != 0) directories.insert_or_assign(plan.directories[d].relative, results[d]);
    }
    return results[0];
}

std::expected<DirectoryHashTree, IoError> hash_directory_tree_with_ignore(const fs::path& root, HashFormat format,
                                                                          const IgnoreSpec& ignore) {
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (resolved == nullptr) return std::unexpected(IoError::from_errno(errno));
    const fs::path canonical(resolved);
    std::free(resolved);

    DirectoryHashTree tree;
    auto hashes = hash_directory_recursive(canonical, {}, format, ignore, tree.directories);
    if (!hashes) return std::unexpected(std::move(hashes.error()));
    tree.root = std::move(*hashes);
    return tree;
}

}  // namespace quivane::asc_mhl::dirhash
