#include "record_store.h"

#include <mutex>
#include <stdexcept>

#include "failure.h"
#include "sql_connection.h"

namespace korrin_cli {

namespace {

const char* serials_table = R"(CREATE TABLE IF NOT EXISTS serial_numbers (
    serial BIGINT PRIMARY KEY,
    state TEXT NOT NULL,
    station TEXT NOT NULL,
    port TEXT NOT NULL,
    taken TEXT NOT NULL,
    job TEXT NOT NULL,
    image_sha256 TEXT NOT NULL))";

std::string attempts_table(const sql_connection& db) {
    return "CREATE TABLE IF NOT EXISTS attempts (id " + db.id_column() +
           ", started TEXT NOT NULL, finished TEXT NOT NULL, station TEXT NOT NULL, "
           "port TEXT NOT NULL, adapter_serial TEXT NOT NULL, part TEXT NOT NULL, "
           "part_id TEXT NOT NULL, chip_serial TEXT NOT NULL, image_sha256 TEXT NOT NULL, "
           "job TEXT NOT NULL, serial BIGINT, result TEXT NOT NULL, cause TEXT NOT NULL, "
           "erased_sectors TEXT NOT NULL, written_sectors TEXT NOT NULL, seconds " +
           db.real_type() +
           " NOT NULL, retries INTEGER NOT NULL, line_recoveries INTEGER NOT NULL, "
           "korrin_version TEXT NOT NULL)";
}

// Every column after the id, as the INSERT lists them.
const char* insert_attempt =
    "INSERT INTO attempts (started, finished, station, port, adapter_serial, part, part_id, "
    "chip_serial, image_sha256, job, serial, result, cause, erased_sectors, written_sectors, "
    "seconds, retries, line_recoveries, korrin_version) VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id";

sql_value text(const std::string& value) {
    return value;
}

int64_t number(const sql_value& value) {
    return value ? std::stoll(*value) : 0;
}

attempt_row row_of(const sql_row& r) {
    attempt_row row;
    size_t i = 0;
    const auto next = [&]() -> std::string { return r[i] ? *r[i++] : (++i, std::string()); };
    row.id = number(r[i++]);
    row.started = next();
    row.finished = next();
    row.station = next();
    row.port = next();
    row.adapter_serial = next();
    row.part = next();
    row.part_id = next();
    row.chip_serial = next();
    row.image_sha256 = next();
    row.job = next();
    if (r[i])
        row.serial = static_cast<uint64_t>(number(r[i]));
    ++i;
    row.result = next();
    row.cause = next();
    row.erased_sectors = next();
    row.written_sectors = next();
    row.seconds = r[i] ? std::stod(*r[i]) : 0;
    ++i;
    row.retries = static_cast<int>(number(r[i++]));
    row.line_recoveries = static_cast<int>(number(r[i++]));
    row.korrin_version = next();
    return row;
}

class sql_record_store final : public record_store {
public:
    explicit sql_record_store(std::unique_ptr<sql_connection> db) : db_(std::move(db)) {
        transaction t(*db_);
        db_->query(serials_table);
        db_->query(attempts_table(*db_));
        t.commit();
    }

    std::optional<uint64_t> take_serial(const job_file& job, const std::string& station,
                                        const std::string& port,
                                        const std::string& taken_at) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::string first = std::to_string(job.serial->start);
        const std::string last = std::to_string(job.serial->last);
        transaction t(*db_);
        // A number returned by a board that got nothing goes to the next board first.
        std::vector<sql_row> free = db_->query(
            "SELECT min(serial) FROM serial_numbers WHERE state = 'free' AND serial >= ? AND "
            "serial <= ?",
            {first, last});
        std::optional<uint64_t> serial;
        if (!free.empty() && free[0][0]) {
            serial = static_cast<uint64_t>(number(free[0][0]));
            db_->query("UPDATE serial_numbers SET state = 'pending', station = ?, port = ?, "
                       "taken = ?, job = ?, image_sha256 = ? WHERE serial = ?",
                       {station, port, taken_at, job.name, job.image_sha256,
                        std::to_string(*serial)});
        } else {
            const std::vector<sql_row> highest = db_->query(
                "SELECT max(serial) FROM serial_numbers WHERE serial >= ? AND serial <= ?",
                {first, last});
            const uint64_t next = !highest.empty() && highest[0][0]
                                      ? static_cast<uint64_t>(number(highest[0][0])) + 1
                                      : job.serial->start;
            if (next > job.serial->last)
                return std::nullopt;
            serial = next;
            db_->query("INSERT INTO serial_numbers (serial, state, station, port, taken, job, "
                       "image_sha256) VALUES (?, 'pending', ?, ?, ?, ?, ?)",
                       {std::to_string(next), station, port, taken_at, job.name,
                        job.image_sha256});
        }
        t.commit();
        return serial;
    }

    bool serials_left(const job_file& job) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::vector<sql_row> r = db_->query(
            "SELECT count(*), sum(CASE WHEN state = 'free' THEN 1 ELSE 0 END) FROM serial_numbers "
            "WHERE serial >= ? AND serial <= ?",
            {std::to_string(job.serial->start), std::to_string(job.serial->last)});
        const int64_t taken = r.empty() ? 0 : number(r[0][0]);
        const int64_t free = r.empty() ? 0 : number(r[0][1]);
        return free > 0 ||
               static_cast<uint64_t>(taken) < job.serial->last - job.serial->start + 1;
    }

    void finish(attempt_row& row, std::optional<uint64_t> taken) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        transaction t(*db_);
        write_row(row);
        if (taken)
            db_->query("UPDATE serial_numbers SET state = ? WHERE serial = ?",
                       {row.serial == taken ? "used" : "free", std::to_string(*taken)});
        t.commit();
    }

    std::vector<attempt_row> recover(const std::string& station, const std::string& now) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        transaction t(*db_);
        std::vector<attempt_row> rows;
        for (const sql_row& r :
             db_->query("SELECT serial, port, taken, job, image_sha256 FROM serial_numbers "
                        "WHERE state = 'pending' AND station = ? ORDER BY serial",
                        {station})) {
            attempt_row row;
            row.serial = static_cast<uint64_t>(number(r[0]));
            row.port = r[1].value_or("");
            row.started = r[2].value_or("");
            row.job = r[3].value_or("");
            row.image_sha256 = r[4].value_or("");
            row.finished = now;
            row.station = station;
            row.result = "interrupted";
            row.cause = "The station stopped while this board was being programmed: it may hold "
                        "serial number " +
                        std::to_string(*row.serial) +
                        " and part of the image. Program it again before it is used.";
            row.erased_sectors = row.written_sectors = "[]";
            write_row(row);
            db_->query("UPDATE serial_numbers SET state = 'used' WHERE serial = ?",
                       {std::to_string(*row.serial)});
            rows.push_back(row);
        }
        t.commit();
        return rows;
    }

    std::vector<attempt_row> rows(int64_t since, int limit) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<attempt_row> rows;
        for (const sql_row& r :
             db_->query("SELECT id, started, finished, station, port, adapter_serial, part, "
                        "part_id, chip_serial, image_sha256, job, serial, result, cause, "
                        "erased_sectors, written_sectors, seconds, retries, line_recoveries, "
                        "korrin_version FROM attempts WHERE id > ? ORDER BY id DESC LIMIT ?",
                        {std::to_string(since), std::to_string(limit)}))
            rows.push_back(row_of(r));
        return rows;
    }

    shift_counts counts(const std::string& station, const std::string& since) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        shift_counts c;
        for (const sql_row& r :
             db_->query("SELECT result, count(*) FROM attempts WHERE station = ? AND "
                        "finished >= ? GROUP BY result",
                        {station, since})) {
            if (r[0] == "pass")
                c.passed += number(r[1]);
            else
                c.failed += number(r[1]);
        }
        return c;
    }

private:
    // Rolled back unless committed: a row is written whole or not at all.
    class transaction {
    public:
        explicit transaction(sql_connection& db) : db_(db) { db_.begin_exclusive(); }
        ~transaction() {
            if (!done_) {
                try {
                    db_.query("ROLLBACK");
                } catch (...) {
                }
            }
        }
        void commit() {
            db_.query("COMMIT");
            done_ = true;
        }

    private:
        sql_connection& db_;
        bool done_ = false;
    };

    void write_row(attempt_row& row) {
        const std::vector<sql_row> id = db_->query(
            insert_attempt,
            {text(row.started), text(row.finished), text(row.station), text(row.port),
             text(row.adapter_serial), text(row.part), text(row.part_id), text(row.chip_serial),
             text(row.image_sha256), text(row.job),
             row.serial ? sql_value(std::to_string(*row.serial)) : std::nullopt,
             text(row.result), text(row.cause), text(row.erased_sectors),
             text(row.written_sectors), std::to_string(row.seconds), std::to_string(row.retries),
             std::to_string(row.line_recoveries), text(row.korrin_version)});
        row.id = id.empty() ? 0 : number(id[0][0]);
    }

    std::unique_ptr<sql_connection> db_;
    std::mutex mutex_;
};

} // namespace

const std::vector<std::string>& attempt_columns() {
    static const std::vector<std::string> columns = {
        "id",      "started",        "finished",       "station",       "port",
        "adapter_serial", "part",    "part_id",        "chip_serial",   "image_sha256",
        "job",     "serial",         "result",         "cause",         "erased_sectors",
        "written_sectors", "seconds", "retries",       "line_recoveries", "korrin_version"};
    return columns;
}

std::vector<std::string> attempt_values(const attempt_row& row) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", row.seconds);
    return {std::to_string(row.id), row.started, row.finished, row.station, row.port,
            row.adapter_serial, row.part, row.part_id, row.chip_serial, row.image_sha256,
            row.job, row.serial ? std::to_string(*row.serial) : "", row.result, row.cause,
            row.erased_sectors, row.written_sectors, seconds, std::to_string(row.retries),
            std::to_string(row.line_recoveries), row.korrin_version};
}

std::unique_ptr<record_store> open_record_store(const std::string& where) {
    try {
        if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0)
            return std::make_unique<sql_record_store>(open_postgres(where));
        return std::make_unique<sql_record_store>(open_sqlite(where));
    } catch (const std::runtime_error& error) {
        usage_error("cannot open the record \"" + where + "\": " + error.what());
    }
}

} // namespace korrin_cli
