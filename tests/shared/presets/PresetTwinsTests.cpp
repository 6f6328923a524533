#include "shared/Presets/PresetTwins.h"

#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Which of a folder's files are listed, and the one line each other file gets:
// twins are named against the file that is listed in the end, a twin line says
// "composed form" only where the names differ before they are composed, and a
// folder among the presets is passed over without a word.
TEST(PresetTwins, EachFileLeftOutIsNamedAgainstTheFileListed) {
    struct Case {
        const char* what;
        std::vector<std::string> files;  // made in this order; a name ending in "/" is a folder
        std::vector<std::string> listed;
        std::vector<std::pair<std::string, std::string>> leftOut;  // file, its reason
    };
    const std::string composed = "\u1EA1\u0301.aupreset";  // a with dot below and acute, composed
    const std::string canonical = "a\u0323\u0301.aupreset", reordered = "a\u0301\u0323.aupreset";
    const std::vector<Case> cases{
        {"names alike but for their extension's case",
         {"Foo.aupreset", "Foo.AUPRESET"},
         {"Foo.aupreset"},
         {{"Foo.AUPRESET", "its name is the same as that of 'Foo.aupreset'."}}},
        {"the extension's case, the other first",
         {"Foo.AUPRESET", "Foo.aupreset"},
         {"Foo.aupreset"},
         {{"Foo.AUPRESET", "its name is the same as that of 'Foo.aupreset'."}}},
        {"two decomposed spellings before the composed one",
         {reordered, canonical, composed},
         {composed},
         {{reordered, "its name is the same as that of '" + composed + "' in Unicode's composed form."},
          {canonical, "its name is the same as that of '" + composed + "' in Unicode's composed form."}}},
        {"a folder among the presets", {"Folder.aupreset/", "Lead.aupreset"}, {"Lead.aupreset"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TemporaryFolder folder;
        std::vector<fs::path> files;
        for (const std::string& name : c.files) {
            if (name.ends_with('/')) {
                fs::create_directory(folder / name.substr(0, name.size() - 1));
                files.push_back(folder / name.substr(0, name.size() - 1));
                continue;
            }
            test_support::writeText(folder / name, "preset");
            files.push_back(folder / name);
        }
        std::vector<std::pair<std::string, std::string>> leftOut;
        const auto listed = preset_twins::listed(files, [&](const fs::path& file, const std::string& why) {
            leftOut.emplace_back(file.filename().string(), why);
        });
        std::vector<std::string> names;
        for (const auto& file : listed) names.push_back(file.filename().string());
        EXPECT_EQ(names, c.listed);
        EXPECT_EQ(leftOut, c.leftOut);
    }
}
