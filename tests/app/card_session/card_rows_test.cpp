// The rows as values: each change announced by the rows it touched, once, and nothing for a change that changed
// nothing.
#include "app/card_session/card_rows.hpp"

#include <QObject>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quivane::app {
namespace {

CardRow rowOf(const std::string& id, std::int64_t filesDone = 0) {
    CardRow row;
    row.id = id;
    row.progress.filesDone = filesDone;
    return row;
}

// Every announcement as a line: "changed a", "inserted c", "removed b", "moved", "rows".
struct Heard {
    std::vector<std::string> lines;

    explicit Heard(CardRows& rows) {
        QObject::connect(&rows, &CardRows::rowChanged,
                         [this](const std::string& id) { lines.push_back("changed " + id); });
        QObject::connect(&rows, &CardRows::rowsInserted, [this](const std::vector<std::string>& ids) {
            for (const std::string& id : ids)
                lines.push_back("inserted " + id);
        });
        QObject::connect(&rows, &CardRows::rowsRemoved, [this](const std::vector<std::string>& ids) {
            for (const std::string& id : ids)
                lines.push_back("removed " + id);
        });
        QObject::connect(&rows, &CardRows::rowsMoved, [this] { lines.push_back("moved"); });
        QObject::connect(&rows, &CardRows::rowsChanged, [this] { lines.push_back("rows"); });
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

using Lines = std::vector<std::string>;

TEST(CardRows, AListPutInPlaceIsAnnouncedByWhatItChanged) {
    struct Case {
        const char* name;
        std::vector<CardRow> next;
        Lines heard;
    };
    const Case cases[] = {
        {"the same rows", {rowOf("a"), rowOf("b")}, {}},
        {"one row's values", {rowOf("a"), rowOf("b", 5)}, {"changed b", "rows"}},
        {"a row added", {rowOf("a"), rowOf("b"), rowOf("c")}, {"inserted c", "rows"}},
        {"a row gone, another changed", {rowOf("b", 1)}, {"removed a", "changed b", "rows"}},
        {"the order", {rowOf("b"), rowOf("a")}, {"moved", "rows"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CardRows rows;
        rows.assign({rowOf("a"), rowOf("b")});
        Heard heard(rows);
        rows.assign(c.next);
        EXPECT_EQ(heard.take(), c.heard);
        EXPECT_EQ(rows.rows(), c.next);
    }
}

TEST(CardRows, OneRowChangedInPlaceAndChangesHeldUntilReleased) {
    CardRows rows;
    rows.assign({rowOf("a"), rowOf("b")});
    Heard heard(rows);

    EXPECT_TRUE(rows.update("b", [](CardRow& row) { row.progress.filesDone = 3; }));
    EXPECT_EQ(heard.take(), (Lines{"changed b", "rows"}));
    EXPECT_EQ(rows.find("b")->progress.filesDone, 3);
    // The same values again, or a row that is not there: nothing to tell.
    EXPECT_TRUE(rows.update("b", [](CardRow& row) { row.progress.filesDone = 3; }));
    EXPECT_FALSE(rows.update("z", [](CardRow& row) { row.progress.filesDone = 1; }));
    EXPECT_EQ(heard.take(), Lines{});
    // A row given a new id is another row.
    rows.update("a", [](CardRow& row) { row.id = "c"; });
    EXPECT_EQ(heard.take(), (Lines{"removed a", "inserted c", "rows"}));

    // Held: each row once, in order of its first change, at release.
    rows.hold();
    rows.update("b", [](CardRow& row) { row.progress.filesDone = 4; });
    rows.update("c", [](CardRow& row) { row.progress.filesDone = 1; });
    rows.update("b", [](CardRow& row) { row.progress.filesDone = 5; });
    rows.touch("c");
    EXPECT_EQ(heard.take(), Lines{});
    rows.release();
    EXPECT_EQ(heard.take(), (Lines{"changed b", "changed c", "rows"}));
    rows.release();
    EXPECT_EQ(heard.take(), Lines{});

    // A row adjusted in place is announced by the id the adjustment names.
    rows.adjust([](std::vector<CardRow>& list) {
        list[1].cardDisplayName = "Card 2";
        return std::vector<std::string>{list[1].id};
    });
    EXPECT_EQ(heard.take(), (Lines{"changed b", "rows"}));
}

}  // namespace
}  // namespace quivane::app
