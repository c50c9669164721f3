/*
 * Tests the directory hash walk, hash_directory_tree_with_ignore. For each folder it builds a
 * content hash from its children's hashes in sorted order and a structure hash from each child's
 * name joined with its hash. The result holds the root pair plus a map from each sub-folder's
 * relative path to its pair. The tests pin the rules with worked values, and they check the
 * threaded walk against a plain recursion over the exposed steps: sorted_children, hash_file,
 * structure_hash_for_child and hash_of_hash_list. They also cover ignore patterns, symlinks and
 * special files, escaped names, injected I/O failures, the SHA-512 based C4 format and digest
 * decoding errors.
 */
#include "core/asc_mhl/dirhash.hpp"

#include "core/base/errors.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::asc_mhl;
using dirhash::HashFormat;

namespace {

// Expected value of both the content and the structure hash of a folder with nothing in it.
constexpr std::string_view kEmptyXxh64 = "ef46db3751d8e999";

// A failed walk is recorded as a test failure and turned into an empty tree, so later comparisons
// fail instead of dereferencing an error.
dirhash::DirectoryHashTree tree_of(const fs::path& root, HashFormat format = HashFormat::Xxh64) {
    auto tree = dirhash::hash_directory_tree_with_ignore(root, format, dirhash::IgnoreSpec::default_spec());
    EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().text());
    return tree ? *tree : dirhash::DirectoryHashTree{};
}

// Keys come out in the map's iteration order; the wide-tree test checks that this order puts a
// folder's sub-folders right after the folder itself.
std::vector<std::string> keys(const dirhash::DirectoryHashTree& tree) {
    std::vector<std::string> out;
    for (const auto& [k, v] : tree.directories)
        out.push_back(k);
    return out;
}

// A plain sequential recursion over the public building blocks: the threaded walk must agree with it.
dirhash::DirectoryHashes reference_hash(const fs::path& dir, const std::string& relative, dirhash::DirectoryMap& map) {
    // Children come back sorted, and kinds other than File and Directory add nothing to either
    // list.
    auto children = dirhash::sorted_children(dir, dirhash::IgnoreSpec::default_spec().patterns);
    std::vector<std::string> content, structure;
    for (const auto& child : *children) {
        if (child.kind == dirhash::ChildKind::File) {
            const std::string c = *dirhash::hash_file(child.path, HashFormat::Xxh64);
            content.push_back(c);
            // A file's structure entry combines its listed name with its content hash, so renaming
            // the file changes only the structure.
            structure.push_back(*dirhash::structure_hash_for_child(HashFormat::Xxh64, child.name, c));
        } else if (child.kind == dirhash::ChildKind::Directory) {
            // Keys are joined with "/" and a top-level folder has no leading separator, for
            // example "DCIM/100OK".
            const std::string rel = relative.empty() ? child.name : relative + "/" + child.name;
            auto d = reference_hash(child.path, rel, map);
            content.push_back(d.content);
            // A sub-folder adds its content hash to the content list, and its structure hash,
            // tagged with its name, to the structure list.
            structure.push_back(*dirhash::structure_hash_for_child(HashFormat::Xxh64, child.name, d.structure));
            // Every folder below the root goes into the map; the root's own pair is returned, not
            // stored.
            map[rel] = d;
        }
    }
    // Both lists are hashed in child order; for an empty folder both lists are empty, which gives
    // kEmptyXxh64.
    return {*dirhash::hash_of_hash_list(HashFormat::Xxh64, content),
            *dirhash::hash_of_hash_list(HashFormat::Xxh64, structure)};
}

}  // namespace

TEST(DirectoryHashes, WorkedExampleGivesTheDocumentedValuesAtEveryStep) {
    test::TempDir dir;
    test::write_file(dir / "A001" / "a.txt", "abc");

    // Content hash of the single file a.txt.
    EXPECT_EQ(*dirhash::hash_file(dir / "A001" / "a.txt", HashFormat::Xxh64), "44bc2cf5ad770999");
    const std::vector<std::string> one{"44bc2cf5ad770999"};
    EXPECT_EQ(*dirhash::hash_of_hash_list(HashFormat::Xxh64, one), "f755aa496c52f6df");
    // A001's structure list holds this one value. Hashing that list gives 31f6c3b009d2bb40, which
    // is then paired with the name "A001" on the next line to form the root's only structure
    // entry.
    EXPECT_EQ(*dirhash::structure_hash_for_child(HashFormat::Xxh64, "a.txt", "44bc2cf5ad770999"), "522b70e0538d1342");
    EXPECT_EQ(*dirhash::structure_hash_for_child(HashFormat::Xxh64, "A001", "31f6c3b009d2bb40"), "0f1680edfdd6b712");

    const auto tree = tree_of(dir.path());
    // The root's content and structure are each the hash of a one-entry list: the f755… and 0f16…
    // values above.
    EXPECT_EQ(tree.root, (dirhash::DirectoryHashes{"2fceb276f8670bbc", "3d960634200dc36b"}));
    // The root itself is not a key; only A001 is.
    ASSERT_EQ(keys(tree), std::vector<std::string>{"A001"});
    EXPECT_EQ(tree.directories.at("A001"), (dirhash::DirectoryHashes{"f755aa496c52f6df", "31f6c3b009d2bb40"}));

    // The scope may be named through a symbolic link; the walk starts from the canonical folder.
    fs::create_directory_symlink(dir.path(), dir.path().parent_path() / (dir.path().filename().string() + "-link"));
    const fs::path link = dir.path().parent_path() / (dir.path().filename().string() + "-link");
    // Walking through the link gives the same root pair as walking the real folder.
    EXPECT_EQ(tree_of(link).root, tree.root);
    fs::remove(link);
}

TEST(DirectoryHashes, EmptyFolderAndEmptyScopeHashZeroBytes) {
    test::TempDir dir;
    // An empty scope gives the empty-list value for both hashes.
    EXPECT_EQ(tree_of(dir.path()).root, (dirhash::DirectoryHashes{std::string(kEmptyXxh64), std::string(kEmptyXxh64)}));

    fs::create_directories(dir / "empty");
    const auto tree = tree_of(dir.path());
    // An empty sub-folder still gets a map entry, holding the same pair.
    EXPECT_EQ(tree.directories.at("empty"),
              (dirhash::DirectoryHashes{std::string(kEmptyXxh64), std::string(kEmptyXxh64)}));
}

TEST(DirectoryHashes, IgnoredNamesChangeNothingAtAnyDepth) {
    test::TempDir dir;
    test::write_file(dir / "A001" / "a.txt", "abc");
    const auto baseline = tree_of(dir.path());

    test::write_file(dir / ".DS_Store", "finder");
    test::write_file(dir / "A001" / ".DS_Store", "finder");
    test::write_file(dir / "ascmhl" / "0001_A001.mhl", "<hashlist/>");
    test::write_file(dir / "A001" / "ascmhl" / "ascmhl_chain.xml", "chain");
    test::write_file(dir / "A001" / "sub" / "ascmhl", "a file named like the folder");
    fs::remove(dir / "A001" / "sub" / "ascmhl");
    fs::remove(dir / "A001" / "sub");
    test::write_file(dir / "ascmhl-notes" / ".keep", "");  // not ignored: only exact names are
    fs::remove_all(dir / "ascmhl-notes");
    test::write_file(dir / "A001" / "ascmhl.bak", "");
    fs::remove(dir / "A001" / "ascmhl.bak");

    const auto with_ignored = tree_of(dir.path());
    // .DS_Store files and ascmhl folders, at the root and deeper, leave every hash unchanged.
    EXPECT_EQ(with_ignored.root, baseline.root);
    EXPECT_EQ(with_ignored.directories, baseline.directories);

    // A file named "ascmhl" is ignored too (the pattern without a trailing slash matches any kind).
    test::write_file(dir / "A001" / "x" / "ascmhl", "file");
    // Folder x holds only a file named ascmhl, and listing it yields no children.
    auto patterns = dirhash::IgnoreSpec::default_spec().patterns;
    auto children = dirhash::sorted_children(dir / "A001" / "x", patterns);
    ASSERT_TRUE(children.has_value());
    EXPECT_TRUE(children->empty());

    // Only a directory is matched by a pattern with a trailing slash.
    test::write_file(dir / "y" / "notes", "file");
    fs::create_directory(dir / "y" / "cache");
    // Both patterns end in a slash, so the file "notes" is kept and only the directory "cache" is
    // dropped.
    const std::vector<std::string> slash_only{"notes/", "cache/"};
    children = dirhash::sorted_children(dir / "y", slash_only);
    ASSERT_TRUE(children.has_value());
    ASSERT_EQ(children->size(), 1u);
    EXPECT_EQ((*children)[0].name, "notes");
}

TEST(DirectoryHashes, RenameChangesOnlyStructureAndDuplicateContentCountsTwice) {
    test::TempDir dir;
    test::write_file(dir / "A001" / "a.txt", "abc");
    const auto before = tree_of(dir.path());
    fs::rename(dir / "A001" / "a.txt", dir / "A001" / "b.txt");
    const auto after = tree_of(dir.path());
    // Content hashes ignore names, so a rename leaves both content hashes equal and changes both
    // structure hashes.
    EXPECT_EQ(after.root.content, before.root.content);
    EXPECT_EQ(after.directories.at("A001").content, before.directories.at("A001").content);
    EXPECT_NE(after.root.structure, before.root.structure);
    EXPECT_NE(after.directories.at("A001").structure, before.directories.at("A001").structure);

    test::write_file(dir / "A001" / "c.txt", "abc");
    const auto twice = tree_of(dir.path());
    // Two files with equal bytes give two list entries, so duplicates are not folded into one.
    const std::vector<std::string> both{"44bc2cf5ad770999", "44bc2cf5ad770999"};
    EXPECT_EQ(twice.directories.at("A001").content, *dirhash::hash_of_hash_list(HashFormat::Xxh64, both));
}

TEST(DirectoryHashes, SymlinksToFilesAreHashedUnderTheirOwnNameOthersSkipped) {
    test::TempDir real;
    test::write_file(real / "A001" / "b.txt", "abc");
    const auto expected = tree_of(real.path());

    test::TempDir linked;
    test::write_file(linked / "outside" / "target.bin", "abc");
    fs::create_directories(linked / "scope" / "A001");
    // A symlink to a file outside the scope is hashed under the link's name, exactly like the real
    // b.txt in the other tree.
    fs::create_symlink(linked / "outside" / "target.bin", linked / "scope" / "A001" / "b.txt");
    // A directory symlink, a broken symlink and a FIFO are all skipped; this is why the tree
    // matches a scope holding only b.txt.
    fs::create_directory_symlink(linked / "outside", linked / "scope" / "folder-link");
    fs::create_symlink(linked / "missing", linked / "scope" / "A001" / "broken");
    // mkfifo returns 0 on success.
    ASSERT_EQ(::mkfifo((linked / "scope" / "A001" / "pipe").c_str(), 0600), 0);

    const auto tree = tree_of(linked / "scope");
    EXPECT_EQ(tree.root, expected.root);
    EXPECT_EQ(tree.directories, expected.directories);
}

// A name XML cannot hold (not UTF-8, a control character other than tab, line feed and carriage return) is hashed
// under the escaped name the manifest lists it by; a line feed stays in the name as it is, and a backslash that
// would read as an escape is one itself, so no two names hash alike.
TEST(DirectoryHashes, NamesAreHashedAsTheManifestListsThem) {
    test::TempDir raw;
    test::write_file(raw / "A001" / "ok.txt", "abc");
    test::write_file(raw / "A001" / "caf\xE9 \"1\".mov", "x");
    test::write_file(raw / "A001" / "line\nbreak.wav", "y");
    test::write_file(raw / "A001" / "bell\x07.wav", "z");
    // This name contains a real backslash and reads like the escaped form of the next file's name.
    test::write_file(raw / "A001" / "caf\\xe9.mov", "w");  // named as the next one's escaped form reads
    test::write_file(raw / "A001" / "caf\xE9.mov", "v");

    auto children = dirhash::sorted_children(raw / "A001", dirhash::IgnoreSpec::default_spec().patterns);
    ASSERT_TRUE(children.has_value());
    std::vector<std::string> names;
    for (const auto& child : *children)
        names.push_back(child.name);
    // Names are listed and sorted in their escaped form. The backslash name and the non-UTF-8 name
    // come out as different strings; the bell is escaped, while the line feed and the quotes stay
    // as they are.
    EXPECT_EQ(names, (std::vector<std::string>{"\\x63af\\xe9.mov", "bell\\x07.wav", "caf\\xe9 \"1\".mov",
                                               "caf\\xe9.mov", "line\nbreak.wav", "ok.txt"}));
}

// A folder whose name XML cannot hold is keyed by its escaped name but walked by its own bytes: its files are
// hashed, and the walk does not fail looking for a folder spelled as its escape.
TEST(DirectoryHashes, AFolderNamedByBytesThatAreNotUtf8IsWalkedByThoseBytes) {
    test::TempDir dir;
    test::write_file(dir / "DCIM" / "100OK" / "A0001.JPG", "ok");
    // A folder name holding bytes that are not UTF-8, which will contain a deeper folder whose
    // name holds a control character.
    test::write_file(dir / "DCIM" /
                         "1\xFF\xFE"
                         "DIR" /
                         "X0001.JPG",
                     "odd");
    test::write_file(dir / "DCIM" /
                         "1\xFF\xFE"
                         "DIR" /
                         "SUB\x07" / "Y.JPG",
                     "deeper");

    const auto tree = tree_of(dir.path());
    // Map keys use the escaped names at every depth.
    EXPECT_EQ(keys(tree),
              (std::vector<std::string>{"DCIM", "DCIM/100OK", "DCIM/1\\xff\\xfeDIR", "DCIM/1\\xff\\xfeDIR/SUB\\x07"}));
    dirhash::DirectoryMap expected;
    // The reference recursion opens each child by child.path, so matching it shows the threaded
    // walk also read these folders by their real bytes.
    EXPECT_EQ(tree.root, reference_hash(dir.path(), "", expected));
    EXPECT_EQ(tree.directories, expected);
}

TEST(DirectoryHashes, MissingScopeIsAnIoError) {
    test::TempDir dir;
    auto tree =
        dirhash::hash_directory_tree_with_ignore(dir / "gone", HashFormat::Xxh64, dirhash::IgnoreSpec::default_spec());
    ASSERT_FALSE(tree.has_value());
    // A missing scope fails with the operating system's own error code.
    EXPECT_EQ(tree.error().os_code, ENOENT);
}

TEST(DirectoryHashes, AFolderOrFileThatFailsPartWayFailsTheWalkWithItsError) {
    test::TempDir dir;
    test::write_file(dir / "A001" / "B" / "clip.mov", std::string(5000, 'x'));
    test::write_file(dir / "A001" / "ok.txt", "abc");
    // Faults are registered on canonical paths, matching the canonical folder the walk starts
    // from.
    const fs::path root = fs::canonical(dir.path());
    // One pass makes a folder listing fail; the other makes a file read fail.
    for (const bool listing : {true, false}) {
        SCOPED_TRACE(listing ? "listing" : "reading");
        test::FaultyFileIo io;
        if (listing) {
            io.fail_listings(root / "A001" / "B", EIO);
        } else {
            // The clip is 5000 bytes, so the read fault given at 4096 falls inside the file rather
            // than at its start.
            io.fail_reads(root / "A001" / "B" / "clip.mov", 4096, EIO);
        }
        auto tree =
            dirhash::hash_directory_tree_with_ignore(root, HashFormat::Xxh64, dirhash::IgnoreSpec::default_spec());
        ASSERT_FALSE(tree.has_value());
        // The injected EIO, not a generic error, is what the walk returns.
        EXPECT_EQ(tree.error().os_code, EIO);
    }
}

TEST(DirectoryHashes, ThreadedWalkMatchesASequentialRecursionOnAWideTree) {
    test::TempDir dir;
    for (int d = 0; d < 6; ++d) {
        for (int f = 0; f < 9; ++f) {
            // Odd-numbered folders put their files one level down, in "inner". Sizes depend on f
            // and d, so no two files match, and the file with f=0, d=0 is empty.
            const std::string folder = "D" + std::to_string(d) + (d % 2 ? "/inner" : "");
            test::write_file(dir / folder / ("f" + std::to_string(f)), std::string(f * 37 + d * 1000, char('a' + f)));
        }
    }
    // A sibling whose name is "D1" followed by a dash, used to test key ordering.
    test::write_file(dir / "D1-x" / "x", "a dash sorts after the sub-folders of D1");
    // A file over 2 MiB.
    test::write_file(dir / "big.bin", std::string(2 * 1024 * 1024 + 3, 'z'));

    dirhash::DirectoryMap expected_map;
    const auto expected_root = reference_hash(dir.path(), "", expected_map);
    const auto tree = tree_of(dir.path());
    EXPECT_EQ(tree.root, expected_root);
    EXPECT_EQ(tree.directories, expected_map);
    const auto k = keys(tree);
    ASSERT_GE(k.size(), 4u);
    // The keys run D0, D1, D1/inner, D1-x: a folder's descendants come before a sibling whose name
    // extends the folder's name with a dash.
    EXPECT_EQ(k[0], "D0");
    EXPECT_EQ(k[1], "D1");
    EXPECT_EQ(k[2], "D1/inner");
    EXPECT_EQ(k[3], "D1-x");
}

TEST(DirectoryHashes, C4VariantUsesSha512Ids) {
    test::TempDir dir;
    // C4 id of an empty root's content.
    EXPECT_EQ(tree_of(dir.path(), HashFormat::C4).root.content,
              "c459dsjfscH38cYeXXYogktxf4Cd9ibshE3BHUo6a58hBXmRQdZrAkZzsWcbWtDg5oQstpDuni4Hirj75GEmTc1sFT");

    test::write_file(dir / "a.txt", "abc");
    std::array<std::uint8_t, 64> digest{};
    SHA512(reinterpret_cast<const unsigned char*>("abc"), 3, digest.data());
    // In C4 format a file's id is the C4 encoding of the SHA-512 of its bytes.
    const std::string file_id = c4::encode_sha512_digest(digest);
    EXPECT_EQ(*dirhash::hash_file(dir / "a.txt", HashFormat::C4), file_id);

    std::array<std::uint8_t, 64> content{};
    // A folder's content hash is the SHA-512 of its children's raw 64-byte digests, not of their
    // text ids; here there is one child.
    SHA512(digest.data(), digest.size(), content.data());
    std::string named = "a.txt";
    // A child's structure digest is the SHA-512 of its name bytes followed by its raw digest.
    named.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    std::array<std::uint8_t, 64> child{};
    SHA512(reinterpret_cast<const unsigned char*>(named.data()), named.size(), child.data());
    std::array<std::uint8_t, 64> structure{};
    // The root structure is the SHA-512 of that single child structure digest.
    SHA512(child.data(), child.size(), structure.data());

    const auto tree = tree_of(dir.path(), HashFormat::C4);
    EXPECT_EQ(tree.root.content, c4::encode_sha512_digest(content));
    EXPECT_EQ(tree.root.structure, c4::encode_sha512_digest(structure));
}

TEST(DirectoryHashes, DigestDecodingErrors) {
    struct Case {
        HashFormat format;
        std::string text;
        std::string message;
    };
    // Hex digests must have an even length and only hex characters, reported with the byte index;
    // C4 digests must be 90 characters.
    const Case cases[] = {
        {HashFormat::Xxh64, "abc", "invalid hex digest length 3; expected an even length"},
        {HashFormat::Xxh64, "0g", "invalid hex digest character 'g' at byte 1"},
        {HashFormat::Xxh64, "\t0", "invalid hex digest character '\\t' at byte 0"},
        {HashFormat::C4, "c4", "invalid C4 digest length 2; expected 90"},
    };
    for (const Case& c : cases) {
        auto bytes = dirhash::bytes_from_string_digest(c.format, c.text);
        ASSERT_FALSE(bytes.has_value()) << c.text;
        EXPECT_EQ(bytes.error().display(), c.message);
    }
    // Upper-case hex digits are accepted.
    auto upper = dirhash::bytes_from_string_digest(HashFormat::Xxh64, "0aFf");
    ASSERT_TRUE(upper.has_value());
    EXPECT_EQ(*upper, (std::vector<std::uint8_t>{0x0a, 0xff}));
    const std::vector<std::string> bad{"44bc2cf5ad770999", "xyz"};
    // A list fails if any one of its entries cannot be decoded; "xyz" has an odd length.
    EXPECT_FALSE(dirhash::hash_of_hash_list(HashFormat::Xxh64, bad).has_value());
}
