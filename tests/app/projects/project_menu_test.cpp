// The project menu's label.
#include "app/projects/ui/project_menu.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// selectedProjectName gives the name of the first project with the id, so the duplicate "Beta
// again" is ignored. A null id, an id not in the list and an empty list all give "No Project".
TEST(ProjectMenuLabel, TheMenuLabelNamesTheFirstProjectWithTheIdElseNoProject) {
    // Builds a project with only id and name set.
    const auto project = [](QUuid id, const char* name) {
        QuivaneProject p;
        p.id = id;
        p.name = name;
        return p;
    };
    const QuivaneProject alpha = project(QUuid::createUuid(), "Alpha");
    const QuivaneProject beta = project(QUuid::createUuid(), "Beta");
    const QuivaneProject betaAgain = project(beta.id, "Beta again");
    const QList<QuivaneProject> projects{alpha, beta, betaAgain};
    EXPECT_EQ(selectedProjectName(projects, beta.id), "Beta");
    EXPECT_EQ(selectedProjectName(projects, std::nullopt), "No Project");
    EXPECT_EQ(selectedProjectName(projects, QUuid::createUuid()), "No Project");
    EXPECT_EQ(selectedProjectName({}, beta.id), "No Project");
}

}  // namespace
}  // namespace quivane::app
