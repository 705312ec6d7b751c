// Whether a place where emulators publish devices may be trusted: the user's own, closed to
// everyone else's writes, and, where the library made it, no symbolic link.
#include "platform/emulator/device_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "emulator/device.h"
#include "emulator/socket_server.h"

namespace {

namespace fs = std::filesystem;
namespace transport = platform::transport;

// The expected refusals below spell this number out as "uid 65534", so the two must change
// together.
constexpr uid_t kNobody = 65534;

// Sets or clears a variable for the test's lifetime.
class ScopedVariable {
 public:
  // The old value is copied before setenv runs, because setenv may invalidate the pointer getenv
  // returned. An empty saved_ records that the variable was not set, which differs from one set to
  // "".
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, possibly over a value set since.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
  const char* name_;
  std::optional<std::string> saved_;
};

class DeviceDirectoryTest : public testing::Test {
 protected:
  DeviceDirectoryTest() {
    // A writable array, since mkdtemp replaces the X's in place. The directory it makes has mode
    // 0700 and belongs to the user running the test.
    char pattern[] = "/tmp/sdq-devdir-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the places with links
  // need no special care.
  ~DeviceDirectoryTest() override { fs::remove_all(root_); }

  fs::path root_;
};

// One row of the table. When arrange returns "" the row is about the default place, and the test
// then leaves SDQ_DEVICE_DIR unset.
struct Place {
  const char* name;
  // Arranges the places below `root` and says which variable names what; returns the directory
  // the library would look in.
  std::function<std::string(const fs::path& root)> arrange;
  const char* refusal;  // the end of the refusal, or "" for a trusted place
  // Set where arrange calls chown to another user; those rows also expect "uid 0" in the refusal,
  // which holds only for root.
  bool needsRoot;
};

// The mode is set after creation, so the umask has no say in it. It applies to the last directory
// alone: parents created on the way keep the umask's mode.
fs::path MakeDirectory(const fs::path& path, fs::perms mode) {
  fs::create_directories(path);
  fs::permissions(path, mode);
  return path;
}

// The default place below a runtime directory: its base and the class's directory.
fs::path DefaultPlace(const fs::path& runtime) {
  return runtime / "sensordata-quillmere" / transport::kDeviceClass;
}

const Place kPlaces[] = {
    {"NamedAndPrivate",
     [](const fs::path& root) { return MakeDirectory(root / "d", fs::perms::owner_all).string(); },
     "", false},
    {"NamedAndReadableByOthers",
     [](const fs::path& root) {
       // 0700 with 0050 and 0005 gives 0755: others may list and enter, but not write.
       return MakeDirectory(root / "d", fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec)
           .string();
     },
     "", false},
    {"NamedAndWritableByTheGroup",
     [](const fs::path& root) {
       return MakeDirectory(root / "d", fs::perms::owner_all | fs::perms::group_all).string();
     },
     "others may write to it (mode 0770)", false},
    {"NamedAndWritableByAll",
     [](const fs::path& root) {
       return MakeDirectory(root / "d", fs::perms::owner_all | fs::perms::others_all).string();
     },
     "others may write to it (mode 0707)", false},
    {"NamedThroughALink",
     [](const fs::path& root) {
       // The link is accepted here because the user named it; the same kind of link as the default
       // place's base is refused further down.
       MakeDirectory(root / "d", fs::perms::owner_all);
       fs::create_directory_symlink(root / "d", root / "link");
       return (root / "link").string();
     },
     "", false},
    {"NamedButAFile",
     [](const fs::path& root) {
       std::ofstream(root / "file") << "x";
       return (root / "file").string();
     },
     "it is not a directory", false},
    {"NamedAndMissing", [](const fs::path& root) { return (root / "absent").string(); }, "", false},
    {"NamedAndAnotherUsers",
     [](const fs::path& root) {
       const fs::path d = MakeDirectory(root / "d", fs::perms::owner_all);
       EXPECT_EQ(chown(d.c_str(), kNobody, kNobody), 0);
       return d.string();
     },
     "it belongs to uid 65534, not to this user (uid 0)", true},
    {"DefaultAndPrivate",
     [](const fs::path& root) {
       MakeDirectory(DefaultPlace(root), fs::perms::owner_all);
       // MakeDirectory left the base with the umask's mode. Under umask 002 that would be 0775,
       // and the group's write permission would decide the result.
       fs::permissions(DefaultPlace(root).parent_path(), fs::perms::owner_all);
       return "";
     },
     "", false},
    {"DefaultWithItsBaseALink",
     [](const fs::path& root) {
       // Both directories behind the link are closed to others, so the link is the only ground for
       // a refusal.
       MakeDirectory(root / "elsewhere" / transport::kDeviceClass, fs::perms::owner_all);
       fs::permissions(root / "elsewhere", fs::perms::owner_all);
       fs::create_directory_symlink(root / "elsewhere", root / "sensordata-quillmere");
       return "";
     },
     "it is a symbolic link", false},
    {"DefaultWithItsClassDirectoryWritableByAll",
     [](const fs::path& root) {
       MakeDirectory(DefaultPlace(root), fs::perms::all);
       // With the base closed, the 0777 in the refusal can only come from the class's directory.
       fs::permissions(DefaultPlace(root).parent_path(), fs::perms::owner_all);
       return "";
     },
     "others may write to it (mode 0777)", false},
    {"DefaultWithItsBaseAnotherUsers",
     [](const fs::path& root) {
       MakeDirectory(DefaultPlace(root), fs::perms::owner_all);
       const fs::path base = DefaultPlace(root).parent_path();
       fs::permissions(base, fs::perms::owner_all);
       // Only the base is given away, and last; the class's directory still belongs to root, so
       // the refusal must come from checking the base.
       EXPECT_EQ(chown(base.c_str(), kNobody, kNobody), 0);
       return "";
     },
     "it belongs to uid 65534, not to this user (uid 0)", true},
};

class PlaceTest : public DeviceDirectoryTest, public testing::WithParamInterface<Place> {};

// A named place (SDQ_DEVICE_DIR) is guarded alone; the default one with the base the library
// makes in the runtime directory.
TEST_P(PlaceTest, IsTrustedOnlyWhenTheUsersOwnAndClosedToOthersWrites) {
  // This comes before arrange, whose chown would fail for an ordinary user.
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const std::string named = GetParam().arrange(root_);
  // For a default place nullopt unsets the variable, so a value from the developer's own
  // environment cannot take its place.
  const ScopedVariable deviceDir("SDQ_DEVICE_DIR",
                                 named.empty() ? std::nullopt : std::optional<std::string>(named));
  // Set for named places too, which shows that SDQ_DEVICE_DIR wins over the runtime directory.
  const ScopedVariable runtimeDir("XDG_RUNTIME_DIR", root_.string());

  const std::string directory = transport::DeviceDirectory();
  EXPECT_EQ(directory, named.empty() ? DefaultPlace(root_).string() : named);
  const std::string refusal = transport::DeviceDirectoryRefusal(directory);
  // The empty refusal needs its own exact comparison: find("") succeeds on every string, so the
  // search below would pass whatever the refusal said.
  if (*GetParam().refusal == '\0') {
    EXPECT_EQ(refusal, "");
  } else {
    EXPECT_NE(refusal.find(GetParam().refusal), std::string::npos) << refusal;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, PlaceTest, testing::ValuesIn(kPlaces),
                         [](const testing::TestParamInfo<Place>& place) {
                           // The name becomes part of the test's name, so each row's must be
                           // unique and made of letters, digits or underscores.
                           return std::string(place.param.name);
                         });

TEST_F(DeviceDirectoryTest, ASocketOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  const fs::path socket = root_ / "device0";
  // Declared before the server, which is given a reference to it, so that it is destroyed after
  // the server.
  emulator::Device device;
  emulator::Server server(device, root_.string(), "device0");
  // Accepted first, so the refusal after lchown can only be due to the new owner.
  EXPECT_EQ(transport::SocketRefusal(socket.string()), "");
  ASSERT_EQ(lchown(socket.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(transport::SocketRefusal(socket.string()),
            socket.string() + ": it belongs to uid 65534, not to this user (uid 0)");
}

TEST_F(DeviceDirectoryTest, TheEmulatorWillNotPublishWhereOthersMayWrite) {
  const fs::path shared = MakeDirectory(root_ / "shared", fs::perms::all);
  emulator::Device device;
  try {
    emulator::Server server(device, shared.string(), "device0");
    // Reached only if the constructor did not throw.
    ADD_FAILURE() << "published in a directory anyone may write to";
  } catch (const std::system_error& refused) {
    EXPECT_NE(std::string(refused.what()).find("others may write to it (mode 0777)"),
              std::string::npos)
        << refused.what();
  }
  // The refusal must also leave no socket behind.
  EXPECT_FALSE(fs::exists(shared / "device0"));

  // Neither "made" nor "here" exists yet, so the server has to create both.
  const fs::path made = root_ / "made" / "here";
  emulator::Server server(device, made.string(), "device0");
  // The mask keeps the nine permission bits and drops set-id and sticky bits; what remains must be
  // 0700.
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all)
      << "the emulator makes what it makes for its user alone";
}

}  // namespace
