// The publish document: its exact bytes for a small project, the size cap, and the shortening of absolute paths in
// free text.
#include "app/publishing/publish_payload.hpp"

#include "app/settings/defaults_keys.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quivane::app {
namespace {

namespace keys = settings::keys;

// Builds one report file from its path, size, checksum, optional modification time and
// destinations.
ReportFile payloadFile(std::string relPath, std::uint64_t size, std::string xxh64, std::optional<std::int64_t> mtime,
                       std::vector<ReportFileDestination> destinations = {}) {
    ReportFile f;
    f.relPath = std::move(relPath);
    f.size = size;
    f.xxh64 = std::move(xxh64);
    f.mtimeUnix = mtime;
    f.destinations = std::move(destinations);
    return f;
}

// Root and relative path are fixed and only status and checksum vary. The expected document shows
// that destination paths never reach it.
ReportFileDestination state(std::string status, std::string xxh64) {
    ReportFileDestination d;
    d.rootPath = "/media/alex/RAID";
    d.destRelPath = "x";
    d.status = std::move(status);
    d.xxh64 = std::move(xxh64);
    return d;
}

// A completed run with the given id and start time, and every counter left at its default.
ReportData report(std::string id, std::int64_t startedAt) {
    ReportData r;
    r.run.id = std::move(id);
    r.run.startedAt = startedAt;
    r.run.status = "completed";
    return r;
}

QuivaneProject payloadProject(QString name) {
    QuivaneProject p;
    p.id = QUuid::createUuid();
    p.name = std::move(name);
    return p;
}

// A zone with summer time. run-a at 1'600'000'000 is 12:26 UTC, shown as 14:26 at +02:00. run-b at
// 1'700'004'000 is 23:20 UTC, shown as 00:20 on 15 November at +01:00.
const QTimeZone berlin(QByteArrayLiteral("Europe/Berlin"));

// A run listed first but started last, two runs starting together (kept in the caller's order), and every presence
// rule: credits normalised, redacted or left out, an empty company name kept, no finish time, blank and absent
// camera and card texts, warning details absent, listed and empty, an upper-case checksum, a file without a
// modification time, media facts with an empty text, all absent, and a run without any.
TEST(PublishPayload, TheDocumentOfASmallProjectByteForByte) {
    // The name is sent as given, spaces included, with its slash escaped. In the production credit
    // the newline becomes a space and the trailing space is dropped. A whitespace-only director
    // credit is left out, and the path in the DIT credit is shortened.
    QuivaneProject p = payloadProject(QStringLiteral("  Day / Night "));
    p.projectInfo.insert(QString(keys::ReportProjectInfoProduction), QStringLiteral("Acme\nFilms "));
    p.projectInfo.insert(QString(keys::ReportProjectInfoDirector), QStringLiteral("  \n "));
    p.projectInfo.insert(QString(keys::ReportProjectInfoDIT), QStringLiteral("see /home/ana/notes.txt"));

    // Runs are sent in start-time order: run-a, then run-b and run-c. Those two start together and
    // keep the order they were passed in.
    ReportData late = report("run-b", 1'700'004'000);  // 23:20 UTC: 00:20 the next day in Berlin
    late.run.camDisplay = "  Cam A ";
    late.run.status = "completed_with_warnings";
    late.run.filesCopied = 2;
    late.run.filesSkipped = 1;
    late.run.filesFiltered = 3;
    late.run.bytesCopied = 15;
    // The summary reports verified 1. A001.MOV has two verified destinations whose checksums
    // differ only in case; B.WAV was only copied.
    late.run.warnings = 1;
    late.run.warningDetails = std::vector<ReportWarningDetail>{
        {"A001.MOV", "dest_write_error", "Copy failed: /Volumes/RAID/Day 1/A001.mov (disk full)"}};
    // The upper-case checksum is sent in lower case. B.WAV has no modification time, so its clip
    // has no mtimeUnix key.
    late.files = {payloadFile("A001.MOV", 10, "ABCDEF0123456789", 1'699'999'000,
                              {state("verified", "abcdef0123456789"), state("verified", "ABCDEF0123456789")}),
                  payloadFile("B.WAV", 5, "0000000000000001", std::nullopt, {state("copied", "0000000000000001")})};

    ReportData together = report("run-c", 1'700'004'000);
    // A blank card text is sent as "--", as is the empty camera text of run-a. An empty warning
    // list is kept as "warningsDetail":[], while run-a, which has none, gets no such key.
    together.run.cardDisplay = "   ";
    together.run.warningDetails = std::vector<ReportWarningDetail>{};
    together.files = {payloadFile("DCIM/X.JPG", 1, "00000000000000ff", 7)};

    ReportData early = report("run-a", 1'600'000'000);  // 12:26 UTC, summer time in Berlin
    early.run.finishedAt = 1'600'000'100;
    early.run.camDisplay = "";
    early.run.cardDisplay = "C1";

    PublishMediaByRunID media;
    // Only the facts present are sent: A001.MOV gets all five, and B.WAV keeps just its empty
    // start timecode. The all-absent facts of run-c's clip become "meta":null.
    media["run-b"].fileMetadataByRelPath = {
        {"A001.MOV", {12.5, "01:00:00:00", "ProRes 422 HQ", "3840x2160", "25"}},
        {"B.WAV", {std::nullopt, std::string(), std::nullopt, std::nullopt, std::nullopt}},
    };
    media["run-c"].fileMetadataByRelPath = {{"DCIM/X.JPG", {}}};

    // An empty but present company name is sent as "companyName":"". The next test passes nullopt
    // instead, and the key disappears.
    const ProjectPublishPayload payload(p, {late, together, early}, media, QString(), berlin);
    auto encoded = payload.encodedForPublish();
    ASSERT_TRUE(encoded);
    EXPECT_FALSE(encoded->omittedClipDetails);
    const std::string expected =
        R"j({"project":{"name":"  Day \/ Night ","info":{"production":"Acme Films","dit":"see …\/notes.txt",)j"
        R"j("companyName":""}},"runs":[)j"
        R"j({"id":"run-a","startedAt":1600000000,"finishedAt":1600000100,"localDate":"2020-09-13","localTime":"14:26",)j"
        R"j("cam":"--","card":"C1","status":"completed","summary":{"filesCopied":0,"filesSkipped":0,"filesFailed":0,)j"
        R"j("filesFiltered":0,"bytesCopied":0,"verified":0,"warnings":0},"clips":[]},)j"
        R"j({"id":"run-b","startedAt":1700004000,"finishedAt":null,"localDate":"2023-11-15","localTime":"00:20",)j"
        R"j("cam":"Cam A","card":"--","status":"completed_with_warnings","summary":{"filesCopied":2,"filesSkipped":1,)j"
        R"j("filesFailed":0,"filesFiltered":3,"bytesCopied":15,"verified":1,"warnings":1,)j"
        R"j("warningsDetail":["Copy failed: …\/A001.mov (disk full)"]},"clips":[)j"
        R"j({"xxh64":"abcdef0123456789","size":10,"relPath":"A001.MOV","mtimeUnix":1699999000,)j"
        R"j("meta":{"durationSec":12.5,"startTc":"01:00:00:00","codec":"ProRes 422 HQ","resolution":"3840x2160",)j"
        R"j("fps":"25"}},{"xxh64":"0000000000000001","size":5,"relPath":"B.WAV","meta":{"startTc":""}}]},)j"
        R"j({"id":"run-c","startedAt":1700004000,"finishedAt":null,"localDate":"2023-11-15","localTime":"00:20",)j"
        R"j("cam":"--","card":"--","status":"completed","summary":{"filesCopied":0,"filesSkipped":0,"filesFailed":0,)j"
        R"j("filesFiltered":0,"bytesCopied":0,"verified":0,"warnings":0,"warningsDetail":[]},"clips":[)j"
        R"j({"xxh64":"00000000000000ff","size":1,"relPath":"DCIM\/X.JPG","mtimeUnix":7,"meta":null}]}]})j";
    EXPECT_EQ(encoded->body.toStdString(), expected);
}

TEST(PublishPayload, NoRunsNoCreditsAndNoCompanyName) {
    // No runs, no credits and no company name: the info object is empty and the run list is `[]`.
    const ProjectPublishPayload payload(payloadProject(QStringLiteral("P")), {}, {}, std::nullopt, berlin);
    auto encoded = payload.encodedForPublish();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->body, QByteArrayLiteral(R"({"project":{"name":"P","info":{}},"runs":[]})"));
}

// ---- the cap ----

// One run with clips, and a project name that brings the full body to `size` bytes.
ProjectPublishPayload payloadOfSize(qsizetype size, std::size_t warningLines = 0) {
    ReportData r = report("run-a", 1'700'000'000);
    for (int i = 0; i < 50; ++i)
        r.files.push_back(payloadFile("CLIP" + std::to_string(i) + ".MOV", 1, "0123456789abcdef", 1));
    if (warningLines > 0) {
        // Each warning line carries 1000 'w' characters, so `warningLines` sets roughly how many
        // kilobytes the run's summary adds.
        r.run.warningDetails = std::vector<ReportWarningDetail>(warningLines, {"a", "b", std::string(1000, 'w')});
    }
    const ProjectPublishPayload unnamed(payloadProject(QString()), {r}, {}, std::nullopt, berlin);
    // A cap at the largest qsizetype never forces the clips out, so this is the full size.
    const qsizetype base = unnamed.encodedForPublish(std::numeric_limits<qsizetype>::max())->body.size();
    return ProjectPublishPayload(payloadProject(QString(std::max<qsizetype>(0, size - base), u'n')), {r}, {},
                                 std::nullopt, berlin);
}

// The cap is inclusive: a body of exactly kPublishBodyCap bytes goes out whole, down to the last
// clip.
TEST(PublishPayload, ABodyOfExactlyTheCapIsSentWithItsClips) {
    auto encoded = payloadOfSize(kPublishBodyCap).encodedForPublish();
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->body.size(), kPublishBodyCap);
    EXPECT_FALSE(encoded->omittedClipDetails);
    EXPECT_TRUE(encoded->body.contains("CLIP49.MOV"));
}

// One byte over the cap empties every run's clip list, sets the flag and yields a smaller body.
// The payload object itself still holds all 50 clips.
TEST(PublishPayload, OneByteMoreDropsEveryClipList) {
    const ProjectPublishPayload payload = payloadOfSize(kPublishBodyCap + 1);
    auto encoded = payload.encodedForPublish();
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(encoded->omittedClipDetails);
    EXPECT_LT(encoded->body.size(), kPublishBodyCap);
    EXPECT_TRUE(encoded->body.endsWith(R"("warnings":0},"clips":[]}]})"));
    EXPECT_EQ(payload.runs().at(0).clips.size(), 50u) << "the payload itself keeps its clips";
}

TEST(PublishPayload, TooLargeEvenWithoutClipsIsRefused) {
    // No name padding, but 1100 warning lines of 1000 characters each, so the body stays over the
    // cap even after the clips are dropped, and it is refused as tooLarge.
    auto encoded = payloadOfSize(0, 1100).encodedForPublish();
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().publishError, ProjectPublishError::of(ProjectPublishError::Kind::tooLarge));
}

// An infinite duration cannot be encoded. The error carries no publish error kind, only a
// non-empty description.
TEST(PublishPayload, ADurationThatIsNoFiniteNumberIsAnEncodingError) {
    ReportData r = report("run-a", 1);
    r.files = {payloadFile("A.MOV", 1, "0123456789abcdef", 1)};
    PublishMediaByRunID media;
    media["run-a"].fileMetadataByRelPath = {
        {"A.MOV", {std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt, std::nullopt, std::nullopt}}};
    auto encoded = ProjectPublishPayload(payloadProject(QStringLiteral("P")), {r}, media, std::nullopt, berlin)
                       .encodedForPublish();
    ASSERT_FALSE(encoded);
    EXPECT_FALSE(encoded.error().publishError.has_value());
    EXPECT_FALSE(encoded.error().description().isEmpty());
}

// ---- redaction ----

TEST(PublishPayload, AbsolutePathsInFreeTextAreShortenedToTheirLastComponent) {
    // The cases show the rule. A path starting at a line start, a space, a quote or a newline,
    // with at least two parts, becomes "…/" plus its last part, and a trailing slash is dropped.
    // Single-part paths, drive-letter, relative and URL paths, and paths glued to a word stay as
    // written, as do the /usr, /proc and /dev examples.
    const std::pair<const char*, const char*> cases[] = {
        {"Copy failed: /Volumes/RAID/Day 1/A001.mov (disk full)", "Copy failed: …/A001.mov (disk full)"},
        {"write error — /Users/shared/Footage/clip.mxf — no space left", "write error — …/clip.mxf — no space left"},
        {"path=/private/var/folders/T/tmp.log", "path=…/tmp.log"},
        {"/Volumes/X/a.mov  (retry)", "…/a.mov  (retry)"},
        {"/Volumes/Backup - Day 2/A.mov", "…/Backup - Day 2/A.mov"},
        {"/Volumes/Card/", "…/Card"},
        {"C:/Users/x/file.mov", "C:/Users/x/file.mov"},
        {"abc/Users/x/y", "abc/Users/x/y"},
        {"/usr/local/bin/tool", "/usr/local/bin/tool"},
        {"/users/x/y", "…/y"},
        {"/Users", "/Users"},
        // Any absolute path, not only those under the folders where drives and users live.
        {"Credits: DIT /data/clients/ACME Secret/Day 1", "Credits: DIT …/Day 1"},
        {"/data/clients/ACME Secret/Footage", "…/Footage"},
        {"log=/srv2/x/y\n'/a b/c', /opt2/k/l", "log=…/y\n'/a b/c', …/l"},
        {"/proc/1/mounts and /dev/sda1", "/proc/1/mounts and /dev/sda1"},
        {"https://example.com/a/b and ../rel/x/y and a_/b/c", "https://example.com/a/b and ../rel/x/y and a_/b/c"},
        {"/tmp is full / try /data/x - later", "/tmp is full / try …/x - later"},
        // Where Linux mounts drives.
        {"Copy failed: /media/alex/RAID/Day 1/A001.mov (disk full)", "Copy failed: …/A001.mov (disk full)"},
        {"/run/media/alex/CARD/x.ARW", "…/x.ARW"},
        {"/mnt/a/b.mov\n\"/srv/c/d.mov\" (x)\n/root/e", "…/b.mov\n\"…/d.mov\" (x)\n…/e"},
        {"a\u00a0/home/u/f.mov", "a\u00a0…/f.mov"},  // a no-break space is a space
    };
    // Each case is checked on its own, and a failure prints the input.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ProjectPublishPayload::redactAbsolutePaths(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

}  // namespace
}  // namespace quivane::app
