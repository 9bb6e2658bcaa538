// The desktop pieces of the start-up: the Exec quoting of desktop entries, and the
// single-instance lock in the user's private runtime folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/desktop_entry.h"
#include "app/shell/single_instance.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopEntry, ProgramPathsStayOneQuotedArgument) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/wrenfoil", R"("/usr/bin/wrenfoil")"},
      {"/opt/my apps/wrenfoil", R"("/opt/my apps/wrenfoil")"},
      {"/opt/a\"b/w", R"("/opt/a\\"b/w")"},
      {"/opt/$HOME/`x`/w", R"("/opt/\\$HOME/\\`x\\`/w")"},
      {"/opt/back\\slash/w", R"("/opt/back\\\\slash/w")"},
      {"/opt/100%/w", R"("/opt/100%%/w")"},
      {"/opt/new\nline/w", R"("/opt/newline/w")"},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopEntry::QuoteExecArgument(c.path), c.exec) << c.path;
}

// The lock of a root: one copy holds it, a second is refused, another root is another
// copy; it lives in the private runtime folder, and in the data root when the runtime
// folder is missing or open to others; nothing else is made there (no socket to listen on).
TEST(SingleInstance, OneCopyPerRootWithItsLockInAPrivateFolder) {
  halvero::test::TempDir root, runtime, otherRoot;
  const std::string rootPath = root.path() + "/";
  fs::permissions(runtime.path(), fs::perms::owner_all);

  SingleInstance first(rootPath, runtime.path());
  ASSERT_TRUE(first.Acquire());
  EXPECT_EQ(first.LockPath().rfind(runtime.path() + "/wrenfoil-", 0), 0u) << first.LockPath();
  EXPECT_TRUE(fs::exists(first.LockPath()));
  // Sticky, so the runtime folder's periodic clean-up leaves it.
  EXPECT_NE(fs::status(first.LockPath()).permissions() & fs::perms::sticky_bit, fs::perms::none);
  SingleInstance second(rootPath, runtime.path());
  EXPECT_FALSE(second.Acquire());
  SingleInstance other(otherRoot.path() + "/", runtime.path());
  EXPECT_TRUE(other.Acquire());
  EXPECT_NE(other.LockPath(), first.LockPath());
  for (const auto& entry : fs::directory_iterator(runtime.path()))
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
  EXPECT_FALSE(fs::exists(rootPath + "wrenfoil.lock"));
}

TEST(SingleInstance, ARuntimeFolderOpenToOthersIsNotUsed) {
  halvero::test::TempDir root, shared, owned;
  const std::string rootPath = root.path() + "/";
  fs::permissions(shared.path(), fs::perms(01777));  // as /tmp
  fs::permissions(owned.path(), fs::perms::owner_all);
  fs::create_symlink(owned.path(), shared / "link");
  const struct {
    std::string runtime;
    const char* why;
  } cases[] = {{"", "unset"},
               {shared.path(), "open to others"},
               {shared / "link", "a link"},
               {shared / "missing", "missing"},
               {"relative/run", "not absolute"}};
  for (const auto& c : cases) {
    SingleInstance instance(rootPath, c.runtime);
    EXPECT_EQ(instance.LockPath(), rootPath + "wrenfoil.lock") << c.why;
    ASSERT_TRUE(instance.Acquire()) << c.why;
  }
  EXPECT_TRUE(SingleInstance::IsPrivateFolder(owned.path()));
  EXPECT_FALSE(SingleInstance::IsPrivateFolder(shared.path()));
  // Nothing was put into the open folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(shared.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"link"});
}

}  // namespace
