/*
 * Checks the reader that turns a camera's NonRealTimeMeta XML sidecar into one compact JSON text
 * with sorted keys, and returns std::nullopt for any document it refuses. The small XML readers
 * and JSON helpers it builds on are tested directly. Sidecar lookup starts from the clip path: it
 * derives the M01 names in upper and lower case, reads the first usable one and converts it. The
 * same lookup then runs for every candidate of a card to build a map keyed by relative path.
 */
#include "core/base/candidate.hpp"
#include "core/ingest/clip_meta.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace quivane;

namespace {

// A sidecar as the cameras write it, with single-quoted attributes, an entity, a comment holding "<" and ">", a
// nameless group and three timecode changes.
constexpr std::string_view kSidecar = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<NonRealTimeMeta xmlns="urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.20" xmlns:lib="urn:schemas-professionalDisc:lib:ver.2.10" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" lastUpdate="2024-03-08T10:15:42+01:00">
	<TargetMaterial umidRef="060A2B340101010501010D4313000000F1E2D3C4B5A69788"/>
	<Duration value="1440"/>
	<LtcChangeTable tcFps="24" halfStep="false">
		<LtcChange frameCount="0" value="10203004" status="increment"/>
		<LtcChange frameCount="720" value="22203004" status="increment"/>
		<LtcChange frameCount="1439" value="23213004" status="end"/>
	</LtcChangeTable>
	<CreationDate value="2024-03-08T10:14:42+01:00"/>
	<VideoFormat>
		<VideoRecPort port="DIRECT"/>
		<VideoFrame videoCodec="AVC_3840_2160_HP@L51" captureFps="23.98p" formatFps="23.98p"/>
		<VideoLayout pixel="3840" numOfVerticalLine="2160" aspectRatio="16:9"/>
	</VideoFormat>
	<AudioFormat numOfChannel="2">
		<AudioRecPort port="DIRECT" audioCodec="LPCM24" trackDst="CH1"/>
		<AudioRecPort port='DIRECT' audioCodec='LPCM24' trackDst='CH2'/>
	</AudioFormat>
	<Device manufacturer="Sony" modelName="ILME-FX3" serialNo="5012345"/>
	<RecordingMode type="normal" cacheRec="false"/>
	<AcquisitionRecord>
		<Group name="CameraUnitMetadataSet">
			<Item name="CaptureGammaEquation" value="s-log3-cine"/>
			<Item name="CaptureColorPrimaries" value="S-Gamut3.Cine"/>
			<Item name="ISOSensitivity" value="800"/>
		</Group>
		<Group>
			<Item name="CaptureGammaEquation" value="rec709 &amp; more"/>
		</Group>
		<ChangeTable name="ImagerControlInformation">
			<Event status="start" frameCount="0"/>
		</ChangeTable>
	</AcquisitionRecord>
	<Lens modelName="FE 24-70mm F2.8 GM II"/>
	<!-- a comment with <angle> brackets & "quotes" -->
	<RelatedTo file="C0001.MP4" rel="original"/>
	<RelatedTo file="C0001S03.MP4" rel="proxy"/>
</NonRealTimeMeta>
)XML";

// The expected output for kSidecar. Values stay raw attribute text, with "&amp;" left undecoded.
// Only the first and last LtcChange are kept, so the change at frame 720 is dropped. Only the
// CaptureGammaEquation and CaptureColorPrimaries items appear, and the one from the nameless group
// has no "group" key. The lens and recording mode land in "device", while ChangeTable and the
// comment leave no trace.
constexpr std::string_view kSidecarJson =
    R"({"audio":{"numOfChannel":"2","ports":[{"audioCodec":"LPCM24","port":"DIRECT","trackDst":"CH1"},)"
    R"({"audioCodec":"LPCM24","port":"DIRECT","trackDst":"CH2"}]},)"
    R"("clip":{"creationDate":"2024-03-08T10:14:42+01:00","durationFrames":"1440",)"
    R"("lastUpdate":"2024-03-08T10:15:42+01:00","umidRef":"060A2B340101010501010D4313000000F1E2D3C4B5A69788"},)"
    R"("device":{"cacheRec":"false","lensModelName":"FE 24-70mm F2.8 GM II","manufacturer":"Sony",)"
    R"("modelName":"ILME-FX3","recordingModeType":"normal","serialNo":"5012345"},)"
    R"("look":{"acquisitionItems":[{"group":"CameraUnitMetadataSet","name":"CaptureGammaEquation","value":"s-log3-cine"},)"
    R"({"group":"CameraUnitMetadataSet","name":"CaptureColorPrimaries","value":"S-Gamut3.Cine"},)"
    R"({"name":"CaptureGammaEquation","value":"rec709 &amp; more"}],)"
    R"("relatedTo":[{"file":"C0001.MP4","rel":"original"},{"file":"C0001S03.MP4","rel":"proxy"}]},)"
    R"("timecode":{"first":{"frameCount":"0","status":"increment","value":"10203004"},"halfStep":"false",)"
    R"("last":{"frameCount":"1439","status":"end","value":"23213004"},"tcFps":"24"},)"
    R"("video":{"aspectRatio":"16:9","captureFps":"23.98p","formatFps":"23.98p","numOfVerticalLine":"2160",)"
    R"("pixel":"3840","port":"DIRECT","videoCodec":"AVC_3840_2160_HP@L51"}})";

// Places inner markup inside a root carrying a namespace the reader accepts, so each case tests
// only its inner part.
std::string wrap(std::string_view inner) {
    return "<NonRealTimeMeta xmlns=\"urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00\">" + std::string(inner) +
           "</NonRealTimeMeta>";
}

}  // namespace

TEST(ClipMetadata, FullSidecarGivesTheCompactSortedDocumentWithRawValues) {
    EXPECT_EQ(sony_clip_metadata_from_xml(kSidecar), kSidecarJson);
}

// Every case must give std::nullopt. The root has to be one non-self-closing NonRealTimeMeta
// element with a namespace in the accepted case, and an empty input is refused too.
TEST(ClipMetadata, DocumentsThatAreRefused) {
    const std::string ns = "urn:schemas-professionalDisc:nonRealTimeMeta:ver.2.00";
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"two top-level elements", wrap("") + "<Other/>"},
        {"unclosed element", wrap("<Duration value=\"1\">")},
        {"closing tag of another element", wrap("<A></B>")},
        {"stray closing tag", wrap("") + "</NonRealTimeMeta>"},
        {"unterminated comment", wrap("<!-- open")},
        {"unterminated CDATA", wrap("<![CDATA[ x")},
        {"tag without its end", wrap("") + "<A x=\">\""},
        {"closing name with a space", "<NonRealTimeMeta xmlns=\"" + ns + "\"></NonRealTimeMeta x>"},
        {"empty element name", wrap("< />")},
        {"foreign namespace", "<NonRealTimeMeta xmlns=\"urn:example:other\"></NonRealTimeMeta>"},
        {"namespace of other case",
         "<NonRealTimeMeta xmlns=\"URN:schemas-professionalDisc:nonRealTimeMeta:\">"
         "</NonRealTimeMeta>"},
        {"no namespace", "<NonRealTimeMeta></NonRealTimeMeta>"},
        {"self-closing root", "<NonRealTimeMeta xmlns=\"" + ns + "\" />"},
        {"another root", "<Meta xmlns=\"" + ns + "\"><NonRealTimeMeta xmlns=\"" + ns + "\"/></Meta>"},
        {"empty text", ""},
    };
    // The case text is streamed with each failure so it shows which document was wrongly accepted.
    for (const auto& c : cases)
        EXPECT_EQ(sony_clip_metadata_from_xml(c.xml), std::nullopt) << c.what;
}

// A section appears only when it holds data, so an empty root gives "{}". Processing instructions,
// DOCTYPE, CDATA and comments are skipped even when they hold tag-like text. A single LtcChange
// serves as both first and last. Element names must match whole, so DurationX is not read as
// Duration.
TEST(ClipMetadata, SectionsOnlyWithDataAndSingleOrManyTimecodeChanges) {
    struct Case {
        std::string inner;
        const char* json;
    } cases[] = {
        {"", "{}"},
        {"<?pi stuff?><!DOCTYPE x><![CDATA[ <not> </a> ]]><!-- <x> </y> -->", "{}"},
        {"<VideoFrame videoCodec='X-OCN_LT'/>", R"({"video":{"videoCodec":"X-OCN_LT"}})"},
        {"<LtcChangeTable><LtcChange frameCount=\"5\"/></LtcChangeTable>",
         R"({"timecode":{"first":{"frameCount":"5"},"last":{"frameCount":"5"}}})"},
        {"<LtcChangeTable><LtcChange/></LtcChangeTable>", R"({"timecode":{"first":{},"last":{}}})"},
        {"<LtcChangeTable tcFps=\"25\"/>", R"({"timecode":{"tcFps":"25"}})"},
        {"<AudioFormat><AudioRecPort/></AudioFormat>", R"({"audio":{"ports":[{}]}})"},
        {"<AcquisitionRecord><Group name=\"g\"><Item name=\"Other\" value=\"1\"/></Group></AcquisitionRecord>", "{}"},
        {"<AcquisitionRecord><Group name=\"g\"><Item name=\"CaptureColorPrimaries\"/></Group></AcquisitionRecord>",
         R"({"look":{"acquisitionItems":[{"group":"g","name":"CaptureColorPrimaries"}]}})"},
        {"<RelatedTo/>", R"({"look":{"relatedTo":[{}]}})"},
        {"<Device serialNo=\" 12 \" modelName=\"a\\b\"/>", R"({"device":{"modelName":"a\\b","serialNo":" 12 "}})"},
        {"<DurationX value=\"1\"/><Duration value=\"2\"/>", R"({"clip":{"durationFrames":"2"}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sony_clip_metadata_from_xml(wrap(c.inner)), c.json) << c.inner;
}

// Each call pins down one rule of the low-level readers that the conversion builds on.
TEST(ClipMetadata, XmlReaders) {
    // Attribute names match whole: "modelName" is not taken for "name".
    EXPECT_EQ(xml_attribute_value(R"(<Device modelName="FX3" name="n">)", "name"), "n");
    EXPECT_EQ(xml_attribute_value(R"(<Device modelName="FX3">)", "name"), std::nullopt);
    // Whitespace and a newline around '=' are allowed, and a single-quoted value may hold a double
    // quote.
    EXPECT_EQ(xml_attribute_value("<A\n  value = 'x\"y' >", "value"), "x\"y");
    // An unquoted value and an unterminated quote both give std::nullopt.
    EXPECT_EQ(xml_attribute_value("<A value=x>", "value"), std::nullopt);
    EXPECT_EQ(xml_attribute_value("<A value=\"open>", "value"), std::nullopt);
    // A bare attribute without a value is passed over, and the later "value" is found.
    EXPECT_EQ(xml_attribute_value("<A value value=\"2\">", "value"), "2");
    // An empty value is an empty string, distinct from a missing attribute.
    EXPECT_EQ(xml_attribute_value("<A value=\"\">", "value"), "");

    // A '>' inside a quoted value does not end the tag, and ItemX is not taken for Item.
    const std::string_view doc = R"(<Items><ItemX/><Item a=">" b='2'/><Item/></Items>)";
    auto first = find_xml_opening_element(doc, "Item");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, R"(<Item a=">" b='2'/>)");
    EXPECT_EQ(doc.substr(first->open, 5), "<Item");
    EXPECT_EQ(doc[first->close], '>');
    // Searching again from one past the previous close offset finds the next element, and from the
    // last one finds nothing.
    auto second = find_xml_opening_element(doc, "Item", first->close + 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "<Item/>");
    EXPECT_FALSE(find_xml_opening_element(doc, "Item", second->close + 1));
    // An opening tag with no '>', or with '>' only inside an unclosed quote, is not found.
    EXPECT_FALSE(find_xml_opening_element("<Item", "Item"));
    EXPECT_FALSE(find_xml_opening_element("<Item a='>", "Item"));

    // A self-closing element has no body, and a body with no closing tag gives std::nullopt.
    EXPECT_EQ(xml_first_element_body("<a><b>x</b></a>", "b"), "x");
    EXPECT_EQ(xml_first_element_body("<a><b /></a>", "b"), std::nullopt);
    EXPECT_EQ(xml_first_element_body("<a><b>x</a>", "b"), std::nullopt);

    // insert_json_section drops an empty object, so "empty" never appears in the dump.
    nlohmann::json parent = nlohmann::json::object();
    insert_json_section(parent, "empty", nlohmann::json::object());
    insert_json_section(parent, "full", nlohmann::json{{"k", "v"}});
    EXPECT_EQ(parent.dump(), R"({"full":{"k":"v"}})");
    nlohmann::json object = nlohmann::json::object();
    // Only the first matching element's attribute is taken ("1", not "2"), and a missing attribute
    // adds no key.
    insert_xml_attribute(object, "k", "<a x='1'/><a x='2'/>", "a", "x");
    insert_xml_attribute(object, "missing", "<a x='1'/>", "a", "y");
    EXPECT_EQ(object.dump(), R"({"k":"1"})");
}

// The sidecar names are the clip stem plus "M01" with ".XML" then ".xml" in the same folder. A
// bare file name with no folder gives no candidates.
TEST(ClipMetadata, SidecarFilesBesideTheClip) {
    test::TempDir dir;
    const fs::path clip = dir / "CLIP" / "C0001.MP4";
    EXPECT_EQ(clip_sidecar_paths(clip),
              (std::vector<fs::path>{dir / "CLIP" / "C0001M01.XML", dir / "CLIP" / "C0001M01.xml"}));
    EXPECT_TRUE(clip_sidecar_paths("C0001.MP4").empty());

    // With no sidecar on disk the result is std::nullopt; once the lower-case file exists, it is
    // read.
    EXPECT_EQ(read_sony_clip_metadata_for_video(clip), std::nullopt);
    test::write_file(dir / "CLIP" / "C0001M01.xml", kSidecar);
    EXPECT_EQ(read_sony_clip_metadata_for_video(clip), kSidecarJson);

    // An upper-case sidecar that is no use falls through to the lower-case one.
    struct Bad {
        const char* what;
        std::string content;
    } bad[] = {
        {"not well formed", "<NonRealTimeMeta>"},
        {"not UTF-8", wrap("<Device modelName=\"\xff\"/>")},
        {"larger than the cap", wrap(std::string(kMaxSidecarBytes, ' '))},
    };
    for (const auto& b : bad) {
        test::write_file(dir / "CLIP" / "C0001M01.XML", b.content);
        EXPECT_EQ(read_sony_clip_metadata_for_video(clip), kSidecarJson) << b.what;
    }
    // A usable upper-case sidecar wins over the lower-case one.
    test::write_file(dir / "CLIP" / "C0001M01.XML", wrap("<Duration value=\"7\"/>"));
    EXPECT_EQ(read_sony_clip_metadata_for_video(clip), R"({"clip":{"durationFrames":"7"}})");
}

// A FIFO at the upper-case name and a folder at the lower-case name are both passed over. The FIFO
// has no writer, so opening it for reading in the usual way would hang, and the test checks that
// this does not happen.
TEST(ClipMetadata, SidecarThatIsNoRegularFileIsSkippedWithoutBlocking) {
    test::TempDir dir;
    const fs::path clip = dir / "C0002.MP4";
    ASSERT_EQ(::mkfifo((dir / "C0002M01.XML").c_str(), 0644), 0);
    fs::create_directory(dir / "C0002M01.xml");
    EXPECT_EQ(read_sidecar_text(dir / "C0002M01.XML"), std::nullopt);
    EXPECT_EQ(read_sony_clip_metadata_for_video(clip), std::nullopt);
}

// The .MP4 candidates get entries, and the one without a sidecar still gets an entry holding
// std::nullopt. The .ARW candidate gets none, which gives a size of 2.
TEST(ClipMetadata, MapHoldsEveryVideoCandidate) {
    test::TempDir dir;
    test::write_file(dir / "M4ROOT" / "CLIP" / "C0001M01.XML", kSidecar);
    std::vector<CandidateFile> candidates(3);
    candidates[0].relative_path = "M4ROOT/CLIP/C0001.MP4";
    candidates[1].relative_path = "M4ROOT/CLIP/C0002.MP4";
    candidates[2].relative_path = "DCIM/A001.ARW";
    const ClipMetadataMap map = read_clip_metadata_for_candidates(dir.path(), candidates);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at("M4ROOT/CLIP/C0001.MP4"), kSidecarJson);
    EXPECT_EQ(map.at("M4ROOT/CLIP/C0002.MP4"), std::nullopt);
}
