// The spool on real files: order and contents across a reopen, the acknowledged position kept
// with its owner's note, a damaged ack file set aside, a torn end cut off, the bound, one
// process at a time, a full disk, and a process killed between syncs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "spool.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The record appended n-th: a payload of its own, with bytes a text would not hold.
std::string Topic(uint64_t n) {
  return "parampoll/line" + std::to_string(n % 3);
}
std::string Payload(uint64_t n, size_t size = 40) {
  std::string p = "{\"n\":" + std::to_string(n) + "}";
  p += std::string(1, '\0') + "\xff\r\n";
  p.resize(std::max(size, p.size()), 'x');
  return p;
}

// A frame's size on the disk: a header of 8 bytes, id, time and topic size, then the texts.
uint64_t FrameBytes(size_t topic, size_t payload) {
  return 28 + topic + payload;
}

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override { options_.strDir = dir_.path() + "/spool/a"; }

  // Opens `spool` on the test's folder; the test fails when it cannot.
  void OpenSpool(CSpool& spool) { ASSERT_TRUE(spool.Open(options_, error_)) << error_; }

  void AppendSynced(CSpool& spool, uint64_t from, uint64_t to, size_t size = 40) {
    for (uint64_t n = from; n <= to; ++n) spool.Append(Topic(n), Payload(n, size), 1000 + n);
    ASSERT_TRUE(spool.Sync()) << spool.Fault();
  }

  std::vector<fs::path> Segments() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(options_.strDir))
      if (e.path().extension() == ".seg") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  uint64_t SegmentBytes() const {
    uint64_t n = 0;
    for (const fs::path& p : Segments()) n += fs::file_size(p);
    return n;
  }

  TempDir dir_;
  SpoolOptions options_;
  std::string error_;
};

// Every record waiting, checked to be the n-th appended for consecutive n from `first`.
void ExpectRecords(const CSpool& spool, uint64_t first, uint64_t last) {
  const std::vector<SpooledRecord> got = spool.Peek(100000);
  ASSERT_EQ(got.size(), last + 1 - first);
  for (uint64_t n = first; n <= last; ++n) {
    const SpooledRecord& r = got[n - first];
    EXPECT_EQ(r.nId, n);
    EXPECT_EQ(r.nTimeMs, static_cast<int64_t>(1000 + n));
    EXPECT_EQ(r.strTopic, Topic(n));
    EXPECT_EQ(r.strPayload, Payload(n, r.strPayload.size()));
  }
  EXPECT_EQ(spool.Depth(), last + 1 - first);
}

TEST_F(SpoolTest, RecordsComeBackInOrderAfterAReopen) {
  {
    CSpool spool;
    OpenSpool(spool);
    EXPECT_EQ((fs::status(options_.strDir).permissions() & fs::perms::all), fs::perms::owner_all);
    AppendSynced(spool, 1, 5);
    spool.Append(Topic(6), Payload(6), 1006);
    EXPECT_EQ(spool.Peek(10).size(), 5u);  // the sixth is not synced yet
    EXPECT_EQ(spool.Depth(), 6u);
    EXPECT_EQ(spool.OldestTimeMs(), 1001);
  }  // closing syncs the sixth
  CSpool spool;
  OpenSpool(spool);
  ExpectRecords(spool, 1, 6);
  AppendSynced(spool, 7, 8);
  ExpectRecords(spool, 1, 8);
  EXPECT_EQ(spool.Dropped(), 0u);
  EXPECT_EQ(spool.CutBytes(), 0u);
}

TEST_F(SpoolTest, TheAcknowledgedPositionOutlivesAReopen) {
  {
    CSpool spool;
    OpenSpool(spool);
    AppendSynced(spool, 1, 10);
    spool.Ack(6);
    ExpectRecords(spool, 7, 10);
    EXPECT_EQ(spool.OldestTimeMs(), 1007);
  }
  {
    CSpool spool;
    OpenSpool(spool);
    ExpectRecords(spool, 7, 10);
    spool.Ack(10);
    EXPECT_EQ(spool.Depth(), 0u);
    EXPECT_EQ(spool.OldestTimeMs(), 0);
    EXPECT_TRUE(spool.Sync());
  }
  // Nothing waits and no segment is left, but the ids go on from the last.
  CSpool spool;
  OpenSpool(spool);
  EXPECT_EQ(spool.Depth(), 0u);
  EXPECT_TRUE(Segments().empty());
  AppendSynced(spool, 11, 11);
  ExpectRecords(spool, 11, 11);
}

TEST_F(SpoolTest, SegmentsWhollyAcknowledgedAreRemoved) {
  options_.nMaxBytes = 8000;  // segments of 1000 bytes
  CSpool spool;
  OpenSpool(spool);
  for (uint64_t n = 1; n <= 40; n += 4) AppendSynced(spool, n, n + 3);
  const size_t before = Segments().size();
  ASSERT_GT(before, 2u);
  spool.Ack(40);
  ASSERT_TRUE(spool.Sync());
  EXPECT_EQ(Segments().size(), 1u);  // the newest stays, holding the last id
  EXPECT_EQ(spool.Dropped(), 0u);
}

// A power cut leaves the last frame of the last file torn or unwritten; whatever the end holds,
// the whole records before it are kept and the end is cut off.
TEST_F(SpoolTest, ATornEndIsCutOff) {
  struct Case {
    const char* what;
    size_t cut;         // bytes of the last frame taken away
    std::string added;  // bytes added after
    uint64_t last;      // the last record kept
  } cases[] = {
      {"half a frame", 30, "", 3},
      {"only a header", 0, std::string("\x30\0\0\0\x12\x34", 6), 4},
      {"zeros", 0, std::string(100, '\0'), 4},
      {"garbage", 0, "\x10\x00\x00\x00garbage garbage garbage", 4},
      {"a frame whose payload changed", 1, "y", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    options_.strDir = dir.path();
    {
      CSpool spool;
      OpenSpool(spool);
      AppendSynced(spool, 1, 4);
    }
    const fs::path last = Segments().back();
    const uint64_t size = fs::file_size(last);
    std::string bytes = ReadFileBytes(last.string());
    bytes.resize(bytes.size() - c.cut);
    WriteFileBytes(last.string(), bytes + c.added);

    CSpool spool;
    OpenSpool(spool);
    ExpectRecords(spool, 1, c.last);
    EXPECT_EQ(spool.CutBytes(), bytes.size() + c.added.size() - fs::file_size(last));
    EXPECT_LT(fs::file_size(last), size + 1);
    AppendSynced(spool, c.last + 1, c.last + 1);
    ExpectRecords(spool, 1, c.last + 1);
  }
}

TEST_F(SpoolTest, TheBoundDropsTheOldestAndCountsThem) {
  options_.nMaxBytes = 2000;  // a frame of this size is 100 bytes
  auto spool = std::make_unique<CSpool>();
  OpenSpool(*spool);
  for (uint64_t n = 1; n <= 100; n += 5) {
    AppendSynced(*spool, n, n + 4, 57);
    EXPECT_LE(SegmentBytes(), options_.nMaxBytes);
  }
  const uint64_t dropped = spool->Dropped();
  EXPECT_GT(dropped, 70u);
  ExpectRecords(*spool, dropped + 1, 100);

  // The drops are taken as acknowledged: a reopen does not bring them back.
  spool = std::make_unique<CSpool>();
  OpenSpool(*spool);
  ExpectRecords(*spool, dropped + 1, 100);
}

TEST_F(SpoolTest, TheBoundKeepsRecordsNotYetWrittenWithinItToo) {
  options_.nMaxBytes = 1000;
  CSpool spool;
  OpenSpool(spool);
  for (uint64_t n = 1; n <= 30; ++n) spool.Append(Topic(n), Payload(n, 57), 1000 + n);
  EXPECT_EQ(spool.Dropped(), 20u);
  EXPECT_EQ(spool.Depth(), 10u);
  ASSERT_TRUE(spool.Sync());
  ExpectRecords(spool, 21, 30);
}

TEST_F(SpoolTest, ASecondOpenOfTheFolderIsRefused) {
  auto first = std::make_unique<CSpool>();
  OpenSpool(*first);
  AppendSynced(*first, 1, 2);
  {
    CSpool second;
    EXPECT_FALSE(second.Open(options_, error_));
    EXPECT_NE(error_.find("открыта другим процессом"), std::string::npos) << error_;
  }
  // Another process is refused the same way.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    CSpool other;
    std::string error;
    _exit(other.Open(options_, error) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first = std::make_unique<CSpool>();
  OpenSpool(*first);
  ExpectRecords(*first, 1, 2);
}

// A small disk of the test's own (a tmpfs), filled up by a file the test removes again.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST_F(SpoolTest, AFullDiskKeepsTheRecordsUntilItTakesThem) {
  const std::string disk = dir_.path() + "/disk";
  SmallDisk small(disk);
  ASSERT_TRUE(small.Mounted()) << "a tmpfs could not be mounted: " << strerror(errno);
  options_.strDir = disk + "/spool";
  const std::string filler = disk + "/filler";
  auto spool = std::make_unique<CSpool>();
  OpenSpool(*spool);
  AppendSynced(*spool, 1, 3, 1000);
  spool = std::make_unique<CSpool>();  // this run writes a segment of its own
  OpenSpool(*spool);
  WriteFileBytes(filler, std::string(60 << 10, 'f'));  // all but the page of the first three

  uint64_t n = 3;
  while (spool->Sync() && n < 100) {
    for (int i = 0; i < 3; ++i, ++n) spool->Append(Topic(n + 1), Payload(n + 1, 1000), 1001 + n);
  }
  ASSERT_LT(n, 100u) << "the disk never filled";
  EXPECT_FALSE(spool->Fault().empty());
  EXPECT_EQ(spool->Depth(), n);
  // Written records are handed out; no frame is half there.
  const uint64_t written = spool->Peek(1000).size();
  EXPECT_LT(written, n);
  EXPECT_EQ(SegmentBytes(), written * FrameBytes(Topic(1).size(), 1000));
  EXPECT_FALSE(spool->Sync());  // still full
  spool->Ack(2);                // the broker goes on taking what was written
  EXPECT_EQ(spool->Depth(), n - 2);

  fs::remove(filler);
  ASSERT_TRUE(spool->Sync()) << spool->Fault();
  EXPECT_TRUE(spool->Fault().empty());
  spool = std::make_unique<CSpool>();
  OpenSpool(*spool);
  ExpectRecords(*spool, 3, n);
  EXPECT_EQ(spool->CutBytes(), 0u);
}

// A process killed between syncs loses at most the records appended since its last sync.
TEST_F(SpoolTest, AKilledProcessKeepsEverySyncedRecord) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    CSpool spool;
    std::string error;
    if (!spool.Open(options_, error)) _exit(2);
    for (uint64_t n = 1;; ++n) {
      spool.Append(Topic(n), Payload(n), 1000 + n);
      if (n % 7 == 0) {
        if (!spool.Sync()) _exit(3);
        if (::write(pipe_fds[1], &n, sizeof n) != sizeof n) _exit(4);
      }
    }
  }
  ::close(pipe_fds[1]);
  uint64_t synced = 0;
  for (int reports = 0; reports < 50; ++reports)
    ASSERT_EQ(::read(pipe_fds[0], &synced, sizeof synced), static_cast<ssize_t>(sizeof synced));
  ::kill(pid, SIGKILL);
  uint64_t later = 0;
  while (::read(pipe_fds[0], &later, sizeof later) == sizeof later) synced = later;
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  CSpool spool;
  OpenSpool(spool);
  const uint64_t kept = spool.Depth();
  ASSERT_GE(kept, synced);
  ExpectRecords(spool, 1, kept);
  std::printf("synced %llu before the kill, %llu kept\n", static_cast<unsigned long long>(synced),
              static_cast<unsigned long long>(kept));
}

// The owner's note is kept with the acknowledged position and comes back at the next open;
// Open shows every record the files hold, those acknowledged too.
TEST_F(SpoolTest, TheNoteOutlivesTheRecordsAndOpenShowsEveryRecord) {
  {
    CSpool spool;
    OpenSpool(spool);
    spool.SetNoteSource([] { return std::string("the numbering\n"); });
    AppendSynced(spool, 1, 10);
    spool.Ack(4);
    ASSERT_TRUE(spool.Sync());
  }
  std::vector<uint64_t> seen;
  CSpool spool;
  ASSERT_TRUE(spool.Open(options_, error_, [&](const SpooledRecord& r) { seen.push_back(r.nId); }))
      << error_;
  EXPECT_EQ(spool.Note(), "the numbering\n");
  EXPECT_EQ(spool.Damage(), "");
  std::vector<uint64_t> all(10);
  for (uint64_t n = 0; n < 10; ++n) all[n] = n + 1;
  EXPECT_EQ(seen, all);
  ExpectRecords(spool, 5, 10);
}

// A damaged ack file: named with what is wrong, set aside beside itself, and every record
// the files hold is handed out again (sent twice rather than lost); the note is not trusted.
TEST_F(SpoolTest, ADamagedAckFileIsSetAsideAndEveryRecordGoesAgain) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string&)> damage;
    const char* told;
  };
  const Case cases[] = {
      {"random bytes", [](const std::string&) { return std::string("\x93\x00\x7f\xfe\n\x01", 6); },
       "первая строка"},
      {"empty", [](const std::string&) { return std::string(); }, "пуст"},
      {"a bad first line", [](const std::string& t) { return "4x" + t.substr(1); },
       "первая строка"},
      {"cut short", [](const std::string& t) { return t.substr(0, t.size() - 3); }, "CRC"},
      {"the note changed", [](const std::string& t) { return t.substr(0, t.size() - 1) + "Y"; },
       "CRC"},
      {"no end of line", [](const std::string& t) { return t.substr(0, t.find('\n')); }, "оборван"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    options_.strDir = dir.path();
    {
      CSpool spool;
      OpenSpool(spool);
      spool.SetNoteSource([] { return std::string("the note\n"); });
      AppendSynced(spool, 1, 6);
      spool.Ack(3);
      ASSERT_TRUE(spool.Sync());
    }
    const std::string ack = options_.strDir + "/ack";
    WriteFileBytes(ack, c.damage(ReadFileBytes(ack)));

    CSpool spool;
    OpenSpool(spool);
    EXPECT_NE(spool.Damage().find(c.told), std::string::npos) << spool.Damage();
    EXPECT_NE(spool.Damage().find(ack + ".damaged-"), std::string::npos) << spool.Damage();
    EXPECT_EQ(spool.Note(), "");
    ExpectRecords(spool, 1, 6);
    EXPECT_FALSE(fs::exists(ack));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(options_.strDir))
      aside += e.path().filename().string().rfind("ack.damaged-", 0) == 0;
    EXPECT_EQ(aside, 1);
    // The ids go on above every record kept.
    AppendSynced(spool, 7, 7);
    ExpectRecords(spool, 1, 7);
  }
}

// Each record is in its file when Append returns: a process killed at any moment after that
// loses none of them, synced or not.
TEST_F(SpoolTest, AKilledProcessKeepsEveryAppendedRecord) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_fds[0]);
    CSpool spool;
    std::string error;
    if (!spool.Open(options_, error)) _exit(2);
    for (uint64_t n = 1;; ++n) {
      spool.Append(Topic(n), Payload(n), 1000 + n);
      if (n % 50 == 0 && !spool.Sync()) _exit(3);
      if (::write(pipe_fds[1], &n, sizeof n) != sizeof n) _exit(4);
    }
  }
  ::close(pipe_fds[1]);
  uint64_t appended = 0;
  for (int reports = 0; reports < 1234; ++reports)
    ASSERT_EQ(::read(pipe_fds[0], &appended, sizeof appended),
              static_cast<ssize_t>(sizeof appended));
  ::kill(pid, SIGKILL);
  uint64_t later = 0;
  while (::read(pipe_fds[0], &later, sizeof later) == sizeof later) appended = later;
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  CSpool spool;
  OpenSpool(spool);
  ASSERT_GE(spool.Depth(), appended);
  ExpectRecords(spool, 1, spool.Depth());
}

}  // namespace
