// Finding a tool through PATH, over a small tree of directories and files.
#include "tunnel/path_lookup.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace wirelamp::tunnel {
namespace {
namespace fs = std::filesystem;

// Builds a throwaway tree of files with chosen permissions, makes it the working directory, and
// runs lookPath over PATH values that point into it. The table writes the tree's root as a
// placeholder, which expand fills in both for the PATH given and for the result expected. The
// working directory belongs to the whole process, so the fixture restores it after each test.
void makeFile(const fs::path& file, fs::perms perms) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "#!/bin/sh\n";
    // A stream creates its file without execute permission, so the mode has to be set afterwards.
    fs::permissions(file, perms);
}

// root/empty/, root/good/tool, root/plain/tool (not executable), root/dir/tool/ (a directory),
// root/rel/tool and root/tool, for the relative entries; the working directory is root.
class PathLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wirelamp-lookup-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "empty");
        makeFile(root / "good" / "tool", fs::perms::owner_all);
        makeFile(root / "plain" / "tool", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directories(root / "dir" / "tool");
        makeFile(root / "rel" / "tool", fs::perms::owner_all);
        makeFile(root / "tool", fs::perms::owner_all);
        previous = fs::current_path();
        // Relative and empty PATH entries resolve against the working directory, so rel finds
        // root/rel/tool and an empty entry finds root/tool.
        fs::current_path(root);
    }
    void TearDown() override {
        // Leaves the tree before deleting it, so that the process is not left in a directory that
        // no longer exists.
        fs::current_path(previous);
        fs::remove_all(root);
    }
    // "{}" in a PATH template stands for the tree's root.
    std::string expand(std::string_view text) const {
        std::string out(text);
        // Searches from the start after each replacement, which ends because the root's path
        // contains no braces. Failure messages have none either and pass through unchanged.
        for (std::size_t at; (at = out.find("{}")) != std::string::npos;) out.replace(at, 2, root.string());
        return out;
    }
    fs::path root;
    fs::path previous;
};

// Entries are tried in order and the first hit decides. With rel:{}/good the relative hit ends the
// search in a refusal, although a good tool follows; with empty:{}/good the relative directory
// holds no tool, so the search goes on. An empty entry beside a colon means the working directory,
// but a wholly empty PATH has no entries and finds nothing.
TEST_F(PathLookupTest, TakesTheFirstExecutableAndRefusesRelativeHits) {
    constexpr std::string_view notFound = R"(exec: "tool": executable file not found in $PATH)";
    constexpr std::string_view relative = R"(exec: "tool": cannot run executable found relative to current directory)";
    const struct {
        std::optional<std::string_view> path;  // nullopt: PATH unset
        std::string_view expected;             // the resolved path, or the failure message
    } cases[] = {
        {std::nullopt, notFound},
        {"", notFound},
        {"{}/empty", notFound},
        {"/nonexistent:{}/good", "{}/good/tool"},
        {"{}/empty:{}/good", "{}/good/tool"},
        {"{}/good/", "{}/good/tool"},
        {"{}/plain:{}/good", "{}/good/tool"},
        {"{}/dir:{}/good", "{}/good/tool"},
        {"{}/plain", notFound},
        {"rel:{}/good", relative},
        {"{}/good:rel", "{}/good/tool"},
        {".:{}/good", relative},
        {":{}/good", relative},
        {"{}/empty:", relative},
        {"{}/empty::{}/good", relative},
        {"empty:{}/good", "{}/good/tool"},
    };
    for (const auto& c : cases) {
        // Keeps an unset PATH apart from an empty one on the way to lookPath, though both must end
        // in not found.
        const std::optional<std::string> path = c.path ? std::optional(expand(*c.path)) : std::nullopt;
        SCOPED_TRACE(path.value_or("(unset)"));
        const auto found = lookPath("tool", path);
        EXPECT_EQ(found ? *found : describe(found.error()), expand(c.expected));
    }
}

}  // namespace
}  // namespace wirelamp::tunnel
