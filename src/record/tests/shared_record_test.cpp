// The shared record against a real PostgreSQL 15: its schema made by two stations at once and a
// newer one left alone, rows stored once however often they are sent, hostile text kept as it
// is, a role that may only insert, a server that cannot be reached, the clock of a station that
// is off, and the station's record as the outbox.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "DownloadRecorder.h"
#include "HistoryDb.h"
#include "HistorySchema.h"
#include "RecordUploader.h"
#include "SharedRecord.h"
#include "Sqlite.h"
#include "pg/PgServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

class PgRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = CPgServer::Shared(why);
    if (!server) GTEST_SKIP() << why;
    url = server->NewDatabase();
    ASSERT_FALSE(url.empty());
    char tmpl[] = "/tmp/tarvisel-shared-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  std::unique_ptr<CSharedRecord> Open(const std::string& at = {}) {
    std::string error;
    auto r = CSharedRecord::Open(at.empty() ? url : at, Clock::now() + 20s, error);
    EXPECT_TRUE(r) << error;
    return r;
  }
  std::unique_ptr<CSharedRecord> Initialised() {
    auto r = Open();
    if (r) {
      EXPECT_TRUE(r->Init(Clock::now() + 30s).ok);
    }
    return r;
  }
  // One value of a query run as the superuser.
  std::string Value(const std::string& sql) {
    std::string error;
    auto pg = CPgConnection::Connect(url, Clock::now() + 20s, error);
    if (!pg) return "connect: " + error;
    const PgResult r = pg->Exec(sql, {}, Clock::now() + 20s, error);
    return r ? PgText(r.get(), 0, 0) : "error: " + error;
  }
  std::unique_ptr<CHistoryDb> Outbox(const std::string& name = "outbox.sqlite") {
    std::string error;
    auto db = CHistoryDb::Open(dir + "/" + name, CHistoryDb::Access::Append, error);
    EXPECT_TRUE(db) << error;
    return db;
  }

  CPgServer* server = nullptr;
  std::string url, dir;
};

DownloadRecord Row(int i, const std::string& unit = {}) {
  DownloadRecord r;
  r.uuid = NewUuid();
  r.station = "line-1";
  r.unit = unit;
  char start[40];
  std::snprintf(start, sizeof start, "2026-12-08T09:%02d:%02d.%03dZ", (i / 60) % 60, i % 60, i % 1000);
  r.start = start;
  r.end = start;
  r.host = "station-1";
  r.device = "/dev/serial/by-id/usb-" + std::to_string(i);
  r.outcome = i % 3 ? "completed" : "no-reply";
  r.exit = i % 3 ? 0 : 1;
  r.size = 1 << 20;
  r.speed = 115200;
  r.elapsedS = 12.5 + i;
  r.resends = i % 2;
  r.toolVersion = "2.3";
  return r;
}

// What the shared record gives back of a row, without what only the server adds.
DownloadRecord Sent(DownloadRecord r) {
  r.received.clear();
  r.clockSkewS.reset();
  return r;
}

TEST_F(PgRecord, TwoStationsMakeTheSchemaAtOnceAndAThirdFindsItDone) {
  std::vector<SharedInit> results(2);
  std::vector<std::thread> stations;
  for (auto& result : results)
    stations.emplace_back([&] {
      std::string error;
      auto r = CSharedRecord::Open(url, Clock::now() + 20s, error);
      result = r ? r->Init(Clock::now() + 30s) : SharedInit{false, 0, 0, error};
    });
  for (auto& t : stations) t.join();
  for (const auto& r : results) {
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.now, kSharedSchemaVersion);
  }
  EXPECT_EQ(Value("SELECT count(*) FROM tarvisel_schema"), std::to_string(kSharedSchemaVersion));
  const SharedInit again = Open()->Init(Clock::now() + 30s);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.found, kSharedSchemaVersion);
  EXPECT_NE(again.message.find("up to date"), std::string::npos) << again.message;
}

TEST_F(PgRecord, AnOlderRecordIsBroughtUpAndItsRowsNumberedBeforeTheNewOnes) {
  auto record = Open();
  ASSERT_TRUE(record->Init(Clock::now() + 30s, 1).ok);
  std::string error;
  ASSERT_TRUE(record->Insert({Row(1), Row(2), Row(3)}, Clock::now() + 20s, error)) << error;
  const SharedInit up = record->Init(Clock::now() + 30s);
  ASSERT_TRUE(up.ok) << up.message;
  EXPECT_EQ(up.found, 1);
  EXPECT_EQ(up.now, kSharedSchemaVersion);
  ASSERT_TRUE(record->Insert({Row(4)}, Clock::now() + 20s, error)) << error;
  EXPECT_EQ(Value("SELECT count(DISTINCT id) FROM downloads WHERE id IS NOT NULL"), "4");
  EXPECT_EQ(Value("SELECT device FROM downloads ORDER BY id DESC LIMIT 1"), Row(4).device);
  // The id is the server's alone.
  EXPECT_NE(Value("INSERT INTO downloads (id, uuid, station, start, \"end\", device, outcome, station_clock) "
                  "VALUES (1, gen_random_uuid(), 'x', now(), now(), 'd', 'completed', now()) RETURNING id"),
            "1");
}

TEST_F(PgRecord, ANewerSchemaIsLeftAsItIs) {
  Initialised();
  ASSERT_EQ(Value("INSERT INTO tarvisel_schema (version) VALUES (99) RETURNING version"), "99");
  const std::string tables = "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'";
  const std::string before = Value(tables);
  const SharedInit init = Open()->Init(Clock::now() + 30s);
  EXPECT_FALSE(init.ok);
  EXPECT_EQ(init.found, 99);
  EXPECT_NE(init.message.find("schema 99, made by a newer tarvisel"), std::string::npos) << init.message;
  EXPECT_EQ(Value(tables), before);
  EXPECT_EQ(Value("SELECT max(version) FROM tarvisel_schema"), "99");
}

TEST_F(PgRecord, RowsComeBackAsSentAndARowSentTwiceIsStoredOnce) {
  auto record = Initialised();
  ASSERT_TRUE(record);
  // Text that would break a statement built from it, and text from other scripts.
  const std::vector<std::string> hostile = {"'); DROP TABLE downloads; --", "O'Brien \"unit\" \\ $1 %s",
                                            "단말기-0042", "line\nbreak\ttab\x1b[31mred", std::string(300, 'x')};
  std::vector<DownloadRecord> rows;
  for (size_t i = 0; i < hostile.size(); ++i) {
    rows.push_back(Row(static_cast<int>(i), hostile[i]));
    rows.back().device = hostile[(i + 1) % hostile.size()];
    rows.back().phoneSw = hostile[(i + 2) % hostile.size()];
    rows.back().station = hostile[(i + 3) % hostile.size()];
  }
  rows.push_back(Row(9));  // no unit, no resends, no size: NULLs both ways
  rows.back().resends.reset();
  rows.back().size.reset();
  std::string error;
  ASSERT_EQ(record->Insert(rows, Clock::now() + 20s, error), static_cast<int64_t>(rows.size())) << error;
  // Again, and one new among them: only the new one is stored.
  rows.push_back(Row(10, "new"));
  ASSERT_EQ(record->Insert(rows, Clock::now() + 20s, error), 1) << error;

  const auto back = record->Rows({}, error);
  ASSERT_TRUE(back) << error;
  ASSERT_EQ(back->size(), rows.size());
  for (const auto& r : rows) {
    const auto it = std::find_if(back->begin(), back->end(), [&](const auto& b) { return b.uuid == r.uuid; });
    ASSERT_NE(it, back->end());
    EXPECT_EQ(Sent(*it), r);
    EXPECT_FALSE(it->received.empty());
    ASSERT_TRUE(it->clockSkewS);
    EXPECT_LT(std::abs(*it->clockSkewS), 5.0);
  }
  // The filters, each by a hostile value where it has one.
  const struct {
    HistoryFilter filter;
    size_t rows;
  } cases[] = {{{"", "", "", hostile[0], ""}, 1},
               {{"", "", hostile[1], "", ""}, 1},
               {{"", "", "", "", hostile[3]}, 1},
               {{"", "no-reply", "", "", ""}, 3},  // rows 0, 3 and 9
               {{"2026-12-08T09:00:04.004Z", "", "", "", ""}, 3},
               {{"", "", "", "no such unit", ""}, 0}};
  for (const auto& c : cases) {
    const auto got = record->Rows(c.filter, error);
    ASSERT_TRUE(got) << error;
    EXPECT_EQ(got->size(), c.rows) << c.filter.unit << c.filter.device << c.filter.station << c.filter.since;
  }
  EXPECT_EQ(Value("SELECT count(*) FROM downloads"), std::to_string(rows.size()));
}

TEST_F(PgRecord, TheOutboxSendsOldestFirstAndAMarkLostSendsNothingTwice) {
  auto record = Initialised();
  auto outbox = Outbox();
  ASSERT_TRUE(record && outbox);
  std::string error;
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(outbox->Append(Row(i, "u" + std::to_string(i)), error)) << error;
  // The uploader ended after the server's commit and before its mark: the rows are on the
  // server and still pending here.
  const auto first = outbox->Pending(10, error);
  ASSERT_TRUE(first && first->size() == 10u) << error;
  EXPECT_EQ(first->front().unit, "u0") << "oldest first";
  ASSERT_EQ(record->Insert(*first, Clock::now() + 20s, error), 10) << error;
  EXPECT_EQ(outbox->PendingCount(error), 25);

  const OutboxDrain d = DrainOutbox(*outbox, *record, Clock::now() + 30s, nullptr, 7);
  EXPECT_TRUE(d.ok) << d.error;
  EXPECT_EQ(d.sent, 25);
  EXPECT_EQ(d.fresh, 15);
  EXPECT_EQ(d.pending, 0);
  EXPECT_EQ(Value("SELECT count(*) FROM downloads"), "25");
  EXPECT_EQ(Value("SELECT count(DISTINCT unit) FROM downloads"), "25");
  EXPECT_NE(outbox->State(kLastUploadKey, error), "");
  // Nothing left: a drain again sends nothing.
  const OutboxDrain again = DrainOutbox(*outbox, *record, Clock::now() + 30s);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.sent, 0);
}

TEST_F(PgRecord, TheUploaderSendsInTheBackgroundAndKeepsTheRowsWhileTheServerIsAway) {
  Initialised();
  auto outbox = Outbox();
  std::string error;
  ASSERT_TRUE(outbox->Append(Row(1), error)) << error;
  {
    CRecordUploader up({url, dir + "/outbox.sqlite"});
    ASSERT_TRUE(outbox->Append(Row(2), error));
    up.Nudge();
    const auto report = up.Finish(Clock::now() + 10s);
    EXPECT_TRUE(report.drained) << report.error;
    EXPECT_EQ(report.pending, 0);
  }
  EXPECT_EQ(Value("SELECT count(*) FROM downloads"), "2");

  // A database that is not there: the try the end asks for fails, and the end waits no longer
  // for it (not until its bound); the row stays.
  ASSERT_TRUE(outbox->Append(Row(3), error));
  const std::string nowhere = server->SocketUrl("no_such_database");
  CRecordUploader up({nowhere, dir + "/outbox.sqlite", 20ms, 100ms});
  const auto start = Clock::now();
  const auto report = up.Finish(Clock::now() + 20s);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_FALSE(report.drained);
  EXPECT_EQ(report.pending, 1);
  EXPECT_NE(report.error.find("no_such_database"), std::string::npos) << report.error;
  EXPECT_NE(outbox->State(kLastErrorKey, error).find("no_such_database"), std::string::npos);
}

TEST_F(PgRecord, TheStationRoleMayAddRowsAndNothingElse) {
  Initialised();
  std::string sql = StationRoleSql();
  for (size_t at; (at = sql.find("choose-a-password")) != std::string::npos;) sql.replace(at, 17, "station-pw");
  std::string error;
  auto admin = CPgConnection::Connect(url, Clock::now() + 20s, error);
  ASSERT_TRUE(admin && admin->Run(sql, Clock::now() + 20s, error)) << error;
  const std::string dbname = url.substr(url.find("dbname=") + 7);
  const std::string station = "postgresql://tarvisel_station:station-pw@127.0.0.1:" + std::to_string(server->Port()) + "/" + dbname;
  auto record = Open(station);
  ASSERT_TRUE(record);
  const std::vector<DownloadRecord> rows = {Row(1), Row(2)};
  EXPECT_EQ(record->Insert(rows, Clock::now() + 20s, error), 2) << error;
  EXPECT_EQ(record->Insert(rows, Clock::now() + 20s, error), 0) << error;
  EXPECT_EQ(record->SchemaVersion(Clock::now() + 20s, error), kSharedSchemaVersion) << error;
  EXPECT_FALSE(record->Rows({}, error));
  EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
  EXPECT_FALSE(record->Connection().Run("DELETE FROM downloads", Clock::now() + 20s, error));
  EXPECT_FALSE(record->Connection().Run("UPDATE downloads SET unit = 'x'", Clock::now() + 20s, error));
  EXPECT_EQ(Value("SELECT count(*) FROM downloads"), "2");
  // Its ports' live state it replaces as it changes, again and again.
  for (const char* at : {"now()", "now() + interval '1 second'"})
    EXPECT_TRUE(record->Connection().Run(
        std::string("WITH p AS (INSERT INTO port_states (station, port, present, updated) VALUES ('s', 'p', true, ") + at +
            ") ON CONFLICT (station, port) DO UPDATE SET updated = excluded.updated RETURNING 1) "
            "INSERT INTO station_heartbeats (station, seen) VALUES ('s', " + at +
            ") ON CONFLICT (station) DO UPDATE SET seen = excluded.seen",
        Clock::now() + 20s, error))
        << error;
  EXPECT_FALSE(record->Connection().Run("DELETE FROM port_states", Clock::now() + 20s, error));
}

TEST_F(PgRecord, AServerThatCannotBeReachedSaysWhyWithinItsBound) {
  // A port that takes the connection and never says a word.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string dbname = url.substr(url.find("dbname=") + 7);
  const struct {
    const char* name;
    std::string url;
    std::string says;
  } cases[] = {
      {"wrong password", server->TcpUrl(dbname, "not-it"), "password authentication failed"},
      {"no such socket", "host=/nonexistent-folder port=5432 dbname=x", "No such file"},
      {"not a URL", "postgresql://[::1", "IPv6 host address"},
      {"silent server", "host=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port)) + " dbname=x connect_timeout=1",
       "no answer from the server in time"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto start = Clock::now();
    // Long enough for a refusal to come on a loaded machine, short enough to tell a bound.
    EXPECT_FALSE(CSharedRecord::Open(c.url, Clock::now() + 4s, error)) << c.name;
    EXPECT_LT(Clock::now() - start, 8s) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
  ::close(silent);
}

TEST_F(PgRecord, AStationWhoseClockIsOffIsFlagged) {
  auto record = Initialised();
  std::string error;
  ASSERT_TRUE(record->Insert({Row(1)}, Clock::now() + 20s, error)) << error;
  // Another station's row, sent when its clock was five minutes behind.
  auto pg = CPgConnection::Connect(url, Clock::now() + 20s, error);
  ASSERT_TRUE(pg);
  ASSERT_TRUE(pg->Exec("INSERT INTO downloads (uuid, station, start, \"end\", device, outcome, station_clock) "
                       "VALUES ($1, 'line-9', now(), now(), '/dev/ttyUSB0', 'completed', now() - interval '5 minutes')",
                       {NewUuid()}, Clock::now() + 20s, error))
      << error;
  const auto skewed = record->SkewedStations(Clock::now() + 20s, error);
  ASSERT_TRUE(skewed) << error;
  ASSERT_EQ(skewed->size(), 1u);
  EXPECT_EQ(skewed->front().station, "line-9");
  EXPECT_NEAR(skewed->front().skewS, -300.0, 2.0);
  const auto rows = record->Rows({"", "", "", "", "line-9"}, error);
  ASSERT_TRUE(rows && rows->size() == 1u) << error;
  EXPECT_NEAR(rows->front().clockSkewS.value_or(0), -300.0, 2.0);
  const auto offset = record->ServerClockOffset(Clock::now() + 20s, error);
  ASSERT_TRUE(offset) << error;
  EXPECT_LT(std::abs(*offset), 3.0) << "the same clock, give or take a loaded machine's round trip";
}

// Not against the server: the station's record of an older schema becomes an outbox whose
// rows each have a UUID of their own, all pending.
TEST(OutboxSchema, RowsOfAnOlderRecordGetUuidsAndWait) {
  char tmpl[] = "/tmp/tarvisel-outbox-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/h.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    SqliteDb db(raw);
    std::string error;
    ASSERT_TRUE(UpgradeHistorySchema(db.get(), 2, error)) << error;
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(SqliteExec(db.get(), "INSERT INTO downloads (start, \"end\", host, device, outcome) "
                                       "VALUES ('2026-01-01T00:00:00.000Z', '2026-01-01T00:01:00.000Z', 'old-host', 'd', 'completed')",
                             error));
  }
  std::string error;
  auto db = CHistoryDb::Open(path, CHistoryDb::Access::Append, error);
  ASSERT_TRUE(db) << error;
  const auto pending = db->Pending(10, error);
  ASSERT_TRUE(pending && pending->size() == 3u) << error;
  std::set<std::string> uuids;
  for (const auto& r : *pending) {
    EXPECT_EQ(r.uuid.size(), 36u) << r.uuid;
    EXPECT_EQ(r.uuid[14], '4') << r.uuid;
    EXPECT_EQ(r.station, "old-host");
    uuids.insert(r.uuid);
  }
  EXPECT_EQ(uuids.size(), 3u);
  ASSERT_TRUE(db->MarkSent({pending->at(0).uuid, pending->at(2).uuid}, "2026-12-09T00:00:00.000Z", error)) << error;
  EXPECT_EQ(db->PendingCount(error), 1);
  EXPECT_EQ(db->Pending(10, error)->front().uuid, pending->at(1).uuid);
  fs::remove_all(tmpl);
}

}  // namespace
