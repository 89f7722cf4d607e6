// SQLite: the key = value work on a kv table, and a table used as a queue. One connection stays
// open with its statements prepared, as a program using SQLite keeps them. In the side-by-side
// rows neither this project nor the INI libraries wait for the disk (fsync) on a write, so SQLite
// runs with synchronous=OFF in both journal modes: every contestant's write ends in the page
// cache. The durability rows set synchronous=NORMAL or FULL instead.
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/compare_contestants.h"
#include "bench/queue_work.h"

namespace tovik::bench {

namespace {

// Owns one database handle and turns SQLite's error codes into exceptions. Copying is deleted
// because two owners would close the same handle.
class Connection {
 public:
  Connection(const std::string& host, bool wal, SqliteSync sync = SqliteSync::kOff) {
    if (sqlite3_open(host.c_str(), &db_) != SQLITE_OK) Fail("open");
    // WAL mode is recorded in the database file, but synchronous belongs to the connection, so
    // each connection to the same file must set it for itself.
    Exec(wal ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
    Exec(sync == SqliteSync::kFull     ? "PRAGMA synchronous=FULL"
         : sync == SqliteSync::kNormal ? "PRAGMA synchronous=NORMAL"
                                       : "PRAGMA synchronous=OFF");
  }
  // With statements still open, close_v2 puts off the release until the last of them is finalized.
  ~Connection() { sqlite3_close_v2(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() { return db_; }
  void Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      // Copied before sqlite3_free releases the message.
      std::string text = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(std::string("sqlite: ") + sql + ": " + text);
    }
  }
  // Reports the latest error on this connection, so call it before another SQLite call replaces
  // that error.
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_ = nullptr;
};

// A prepared statement that is reused for many runs. It keeps a reference to its connection, which
// must therefore outlive it.
class Statement {
 public:
  Statement(Connection& connection, const char* sql) : connection_(connection) {
    // The -1 makes SQLite read the text up to its terminating zero; the persistent flag hints that
    // the statement will be kept for long.
    if (sqlite3_prepare_v3(connection.db(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK) {
      connection.Fail("prepare");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Indexes start at 1, matching ?1 in the SQL. SQLITE_STATIC means that SQLite keeps the pointer
  // and makes no copy, so text must stay alive and unchanged until Run returns.
  Statement& Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
  }
  // Runs the statement; the text of the first column of the first row, empty when none.
  std::string Run() {
    std::string result;
    // One step is enough: a write runs to its end, and the reads here want one row.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt_, 0);
      if (text != nullptr) {
        // Copied before the reset, which invalidates the column's memory. A NULL column leaves the
        // result empty, the same as no row.
        result.assign(reinterpret_cast<const char*>(text),
                      static_cast<size_t>(sqlite3_column_bytes(stmt_, 0)));
      }
    } else if (rc != SQLITE_DONE) {
      sqlite3_reset(stmt_);
      connection_.Fail("step");
    }
    // Ends the read or write that the step began and lets the parameters be bound again; without
    // it the next Bind would be refused.
    sqlite3_reset(stmt_);
    return result;
  }

 private:
  Connection& connection_;
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteContestant : public Contestant {
 public:
  // The members are built in the order of their declaration, and that order counts: Create must
  // make the file and the kv table before other_ opens it and before the statements on kv are
  // prepared. Destruction runs backwards, so statements go before their connections.
  SqliteContestant(const std::string& host, bool wal, const GeneratedDatabank& bank,
                   SqliteSync sync)
      : wal_(wal),
        db_(Create(host, wal, bank, sync)),
        other_(host, wal, sync),
        select_(*db_, "SELECT value FROM kv WHERE key = ?1"),
        update_(*db_, "UPDATE kv SET value = ?2 WHERE key = ?1"),
        insert_(*db_, "INSERT INTO kv(key, value) VALUES(?1, ?2)"),
        remove_(*db_, "DELETE FROM kv WHERE key = ?1"),
        put_(*db_, "INSERT OR REPLACE INTO kv(key, value) VALUES(?1, ?2)"),
        other_update_(other_, "UPDATE kv SET value = ?2 WHERE key = ?1"),
        change_key_(bank.keys.back()) {}

  const char* name() const override { return wal_ ? "SQLite WAL" : "SQLite"; }

  // Another connection commits a change to another key: this connection's page cache is no
  // longer valid, and the next read goes to the file (and the WAL).
  void Changed() override {
    // Alternates the text so that each call stores a value different from the last one.
    flip_ = !flip_;
    // The temporary string made from the literal lives until the end of this whole expression, so
    // it is still there when Run reads it.
    other_update_.Bind(1, change_key_).Bind(2, flip_ ? "changed" : "changed again").Run();
  }
  void Restore(const std::string& key, const std::string& value) override {
    // INSERT OR REPLACE serves both cases: it overwrites an updated row and brings back a removed
    // one.
    put_.Bind(1, key).Bind(2, value).Run();
    // Takes out the row that the append benchmark adds; deleting an absent key is no error.
    remove_.Bind(1, "NewKey").Run();
  }

  std::string FreshRead(const std::string& key) override { return select_.Bind(1, key).Run(); }
  // The same query as FreshRead: SQLite checks its page cache by itself, and the difference lies
  // in whether Changed ran before the read.
  std::string RepeatedRead(const std::string& key) override { return select_.Bind(1, key).Run(); }
  void UpdateSameLength(const std::string& key, const std::string& value) override {
    // An UPDATE of a missing key changes no row and reports no error, so the row has to exist
    // beforehand.
    update_.Bind(1, key).Bind(2, value).Run();
  }
  void Remove(const std::string& key) override { remove_.Bind(1, key).Run(); }
  void Append(const std::string& key, const std::string& value) override {
    insert_.Bind(1, key).Bind(2, value).Run();
  }

 private:
  static std::unique_ptr<Connection> Create(const std::string& host, bool wal,
                                            const GeneratedDatabank& bank, SqliteSync sync) {
    // A database left from an earlier run would make CREATE TABLE fail; a missing file does no
    // harm, as the result is ignored.
    std::remove(host.c_str());
    auto db = std::make_unique<Connection>(host, wal, sync);
    db->Exec("CREATE TABLE kv(key TEXT PRIMARY KEY COLLATE NOCASE, value TEXT)");
    // One transaction for all rows, instead of a commit for each insert.
    db->Exec("BEGIN");
    {
      Statement insert(*db, "INSERT INTO kv(key, value) VALUES(?1, ?2)");
      for (size_t i = 0; i < bank.keys.size(); ++i) {
        insert.Bind(1, bank.keys[i]).Bind(2, bank.values[i]).Run();
      }
    }
    db->Exec("COMMIT");
    return db;
  }

  bool wal_;
  // On the heap, so the address that the statements refer to stays the same when Create hands the
  // connection over.
  std::unique_ptr<Connection> db_;
  Connection other_;
  Statement select_, update_, insert_, remove_, put_, other_update_;
  // The last key of the databank, while the read rows ask for the first, the middle and a missing
  // one.
  std::string change_key_;
  bool flip_ = false;
};

}  // namespace

std::unique_ptr<Contestant> MakeSqlite(const std::string& host, bool wal,
                                       const GeneratedDatabank& bank, SqliteSync sync) {
  return std::make_unique<SqliteContestant>(host, wal, bank, sync);
}

void RegisterSqliteQueueBenchmarks(const Prefix& prefix) {
  // One generated entry supplies the body of every row, so rows are interchangeable and the undo
  // steps need not remember what they removed.
  const GeneratedQueue one = GenerateQueue(1);
  for (bool wal : {false, true}) {
    for (int entries : kQueueLengths) {
      const std::string n = std::to_string(entries);
      const std::string label = wal ? "SQLite WAL" : "SQLite";
      // Each length and journal mode gets its own file: 10 entries give queue_10_journal.db and
      // queue_10_wal.db.
      const std::string host =
          prefix.HostOnC("bench/queue_" + n + (wal ? "_wal" : "_journal") + ".db");
      std::remove(host.c_str());
      auto db = std::make_shared<Connection>(host, wal);
      // The id is SQLite's rowid: an insert without one gets the highest id plus one, so id order
      // is queue order.
      db->Exec("CREATE TABLE q(id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
      db->Exec("BEGIN");
      {
        Statement insert(*db, "INSERT INTO q(body) VALUES(?1)");
        for (int i = 0; i < entries; ++i) insert.Bind(1, one.entry_bytes).Run();
      }
      db->Exec("COMMIT");
      const std::string body = one.entry_bytes;

      // The lambda shares ownership of the connection, which keeps it open until the benchmark
      // runs, long after this loop has ended.
      Register("queue/WriteEntry/" + n + "/" + label, [db, body](benchmark::State& state) {
        Statement insert(*db, "INSERT INTO q(body) VALUES(?1)");
        Statement undo(*db, "DELETE FROM q WHERE id = (SELECT max(id) FROM q)");
        bool added = false;
        TimeEach(
            state,
            [&] {
              // Skipped before the first insert, where it would delete one of the prepared rows.
              if (added) undo.Run();
            },
            [&] {
              insert.Bind(1, body).Run();
              added = true;
            });
        // The last iteration's row is still there; removing it leaves the next benchmark on this
        // table with the same number of entries.
        if (added) undo.Run();
      });
      Register("queue/ReadEntry/" + n + "/" + label, [db](benchmark::State& state) {
        Statement top(*db, "SELECT body FROM q ORDER BY id LIMIT 1");
        TimeEach(state, Nothing, [&] {
          std::string text = top.Run();
          // Keeps the compiler from dropping the read as unused.
          benchmark::DoNotOptimize(text.data());
        });
      });
      Register("queue/DeleteTopEntry/" + n + "/" + label, [db, body](benchmark::State& state) {
        // Finds and deletes the top row in a single statement, hence in one commit.
        Statement remove(*db, "DELETE FROM q WHERE id = (SELECT min(id) FROM q)");
        Statement refill(*db, "INSERT INTO q(body) VALUES(?1)");
        bool removed = false;
        TimeEach(
            state,
            [&] {
              // The refill goes to the end, not the top: rows 1, 2, 3 become 2, 3 and then 2, 3,
              // 4. With equal bodies, length and content are as before.
              if (removed) refill.Bind(1, body).Run();
            },
            [&] {
              remove.Run();
              removed = true;
            });
        if (removed) refill.Bind(1, body).Run();
      });
    }
  }
}

}  // namespace tovik::bench
