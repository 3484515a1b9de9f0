// The record in an SQLite file: WAL with full synchronisation, so that a committed row survives
// a crash or a power cut, and readers (the page) never wait for the writer.
#include <sqlite3.h>

#include <stdexcept>

#include "sql_connection.h"

namespace korrin_cli {

namespace {

class sqlite_connection final : public sql_connection {
public:
    explicit sqlite_connection(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error(message);
        }
        sqlite3_busy_timeout(db_, 10000);
        const std::vector<sql_row> mode = query("PRAGMA journal_mode=WAL");
        if (mode.empty() || mode[0][0] != "wal")
            throw std::runtime_error("the file cannot be kept in WAL mode");
        query("PRAGMA synchronous=FULL");
    }
    ~sqlite_connection() override { sqlite3_close(db_); }

    std::vector<sql_row> query(const std::string& sql,
                               const std::vector<sql_value>& parameters = {}) override {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        for (size_t i = 0; i < parameters.size(); ++i) {
            const int at = static_cast<int>(i + 1);
            if (parameters[i])
                sqlite3_bind_text(statement, at, parameters[i]->c_str(),
                                  static_cast<int>(parameters[i]->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(statement, at);
        }
        std::vector<sql_row> rows;
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            sql_row row;
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const auto* value =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                row.push_back(value ? sql_value(value) : std::nullopt);
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        if (step != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        return rows;
    }

    // IMMEDIATE takes the write lock at once: two stations on one file never both read the
    // same highest number.
    void begin_exclusive() override { query("BEGIN IMMEDIATE"); }
    std::string id_column() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
    std::string real_type() const override { return "REAL"; }

private:
    sqlite3* db_ = nullptr;
};

} // namespace

std::unique_ptr<sql_connection> open_sqlite(const std::string& path) {
    return std::make_unique<sqlite_connection>(path);
}

} // namespace korrin_cli
