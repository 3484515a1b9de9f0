// The record in PostgreSQL, for a factory whose stations share one database: the serial
// numbers are taken under a transaction-wide lock, so no two stations take the same one.
#include <libpq-fe.h>

#include <stdexcept>

#include "sql_connection.h"

namespace korrin_cli {

namespace {

// Any number, the same in every station: the lock that orders serial numbers.
constexpr const char* serial_lock = "SELECT pg_advisory_xact_lock(4607211)";

class postgres_connection final : public sql_connection {
public:
    explicit postgres_connection(const std::string& address) : db_(PQconnectdb(address.c_str())) {
        if (PQstatus(db_) != CONNECTION_OK) {
            std::string message = PQerrorMessage(db_);
            while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
                message.pop_back();
            PQfinish(db_);
            throw std::runtime_error(message);
        }
        query("SET client_min_messages = warning");
    }
    ~postgres_connection() override { PQfinish(db_); }

    std::vector<sql_row> query(const std::string& sql,
                               const std::vector<sql_value>& parameters = {}) override {
        std::string text;
        int number = 0;
        for (const char c : sql) {
            if (c == '?')
                text += "$" + std::to_string(++number);
            else
                text += c;
        }
        std::vector<const char*> values;
        for (const sql_value& p : parameters)
            values.push_back(p ? p->c_str() : nullptr);
        PGresult* result = PQexecParams(db_, text.c_str(), static_cast<int>(values.size()),
                                        nullptr, values.data(), nullptr, nullptr, 0);
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            std::string message = PQresultErrorMessage(result);
            PQclear(result);
            while (!message.empty() && message.back() == '\n')
                message.pop_back();
            throw std::runtime_error(message);
        }
        std::vector<sql_row> rows;
        for (int r = 0; r < PQntuples(result); ++r) {
            sql_row row;
            for (int c = 0; c < PQnfields(result); ++c)
                row.push_back(PQgetisnull(result, r, c) ? std::nullopt
                                                        : sql_value(PQgetvalue(result, r, c)));
            rows.push_back(std::move(row));
        }
        PQclear(result);
        return rows;
    }

    void begin_exclusive() override {
        query("BEGIN");
        query(serial_lock);
    }
    std::string id_column() const override { return "BIGSERIAL PRIMARY KEY"; }
    std::string real_type() const override { return "DOUBLE PRECISION"; }

private:
    PGconn* db_;
};

} // namespace

std::unique_ptr<sql_connection> open_postgres(const std::string& address) {
    return std::make_unique<postgres_connection>(address);
}

} // namespace korrin_cli
