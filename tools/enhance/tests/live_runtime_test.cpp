// The run directory of `enhance live`: refused when it is not the user's
// own, and links placed in it (at the pid file, the log, the lock) neither
// followed nor written through.
#include "live_runtime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "failure.h"

namespace enhance {
namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, not an error, so the checks below compare
// against non-empty text, which a missing file cannot match.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next line runs.
void Put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class RunDirectoryTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart; remove_all clears what an earlier
    // process with the same id may have left.
    base_ = fs::temp_directory_path() / ("live_runtime_test." + std::to_string(getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    // Only named here, not created: each test decides what stands at this path before RunDirectory
    // sees it.
    run_ = base_ / "msenhancer";
    victim_ = base_ / "victim";
    Put(victim_, "the user's own file\n");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Gives the message of the Failure the constructor throws, or "" if it accepts the path, which
  // then fails the callers' prefix checks.
  std::string Refusal(const fs::path& path) {
    try {
      RunDirectory dir(path.string());
    } catch (const Failure& f) {
      return f.what();
    }
    return "";
  }

  fs::path base_, run_, victim_;
};

TEST_F(RunDirectoryTest, CreatedForTheUserAlone) {
  RunDirectory dir(run_.string());
  struct stat st;
  ASSERT_EQ(stat(run_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask keeps the set-id and sticky bits beside the permissions, so those must be clear too.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(RunDirectoryTest, RefusedWhenNotTheUsersOwn) {
  const struct {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and get both paths as
    // arguments.
    void (*make)(const fs::path& run, const fs::path& base);
    const char* error;
  } cases[] = {
      {"group-writable", [](const fs::path& run, const fs::path&) { fs::create_directory(run); chmod(run.c_str(), 0770); },
       "is open to other users (mode 770)"},
      {"world-readable", [](const fs::path& run, const fs::path&) { fs::create_directory(run); chmod(run.c_str(), 0755); },
       "is open to other users (mode 755)"},
      {"a link to a directory of the user's",
       [](const fs::path& run, const fs::path& base) {
         fs::create_directory(base / "elsewhere");
         // The target alone would pass, being the user's and mode 0700, so only the link can cause
         // the refusal.
         chmod((base / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(base / "elsewhere", run);
       },
       "is not a directory of its own"},
      {"a file", [](const fs::path& run, const fs::path&) { Put(run, ""); }, "is not a directory of its own"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // For a link this removes the link itself, not the directory it names.
    fs::remove_all(run_);
    c.make(run_, base_);
    const std::string error = Refusal(run_);
    // rfind from position 0 tests for a prefix; the message may go on after it.
    EXPECT_EQ(error.rfind(run_.string() + ": " + c.error, 0), 0u) << error;
  }
}

TEST_F(RunDirectoryTest, RefusedWhenAnotherUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  fs::create_directory(run_);
  chmod(run_.c_str(), 0700);
  ASSERT_EQ(chown(run_.c_str(), 65534, 65534), 0);
  const std::string error = Refusal(run_);
  EXPECT_EQ(error.rfind(run_.string() + ": belongs to user 65534, not to this user (0)", 0), 0u) << error;
}

// Each file with a link to the user's file, or to one that does not exist,
// placed at its name first.
TEST_F(RunDirectoryTest, LinksNeitherFollowedNorWrittenThrough) {
  const fs::path missing = base_ / "missing";
  for (const fs::path& to : {victim_, missing}) {
    SCOPED_TRACE(to);
    fs::remove_all(run_);
    RunDirectory dir(run_.string());
    for (const char* name : {"live.pid", "live.log", "live.lock"}) fs::create_symlink(to, run_ / name);
    // A hard link is no symlink, so refusing to follow links does not help here: truncating this
    // name in place would empty the victim.
    fs::create_hard_link(victim_, run_ / "hard.log");

    EXPECT_EQ(dir.Read("live.pid"), std::nullopt);
    dir.Write("live.pid", "1234\n");
    const int log = dir.Create("live.log");
    ASSERT_GE(log, 0);
    EXPECT_EQ(write(log, "x", 1), 1);
    close(log);
    close(dir.Create("hard.log"));
    dir.Lock();

    EXPECT_EQ(Slurp(victim_), "the user's own file\n");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::is_symlink(run_ / "live.pid"));
    EXPECT_EQ(dir.Read("live.pid"), "1234\n");
    EXPECT_FALSE(fs::is_symlink(run_ / "live.log"));
    EXPECT_EQ(Slurp(run_ / "live.log"), "x");
    EXPECT_EQ(fs::file_size(run_ / "hard.log"), 0u);
    // Leaves live.pid, live.log and hard.log, the three entries counted below.
    dir.Remove("live.lock");
    EXPECT_TRUE(fs::exists(victim_));
    // Nothing but the files written is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(run_), fs::directory_iterator()), 3);
  }
}

}  // namespace
}  // namespace enhance
