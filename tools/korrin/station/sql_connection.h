// What the record needs of a database: statements with text parameters (NULL as nullopt) and
// rows of text back. One file per database fills it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korrin_cli {

using sql_value = std::optional<std::string>;
using sql_row = std::vector<sql_value>;

class sql_connection {
public:
    virtual ~sql_connection() = default;
    // sql writes its parameters as ?; each database rewrites them as it needs. Throws
    // std::runtime_error with the database's message.
    virtual std::vector<sql_row> query(const std::string& sql,
                                       const std::vector<sql_value>& parameters = {}) = 0;
    // A transaction that holds the serial numbers against every other writer until it ends.
    virtual void begin_exclusive() = 0;
    // The table definitions in this database's words.
    virtual std::string id_column() const = 0;
    virtual std::string real_type() const = 0;
};

std::unique_ptr<sql_connection> open_sqlite(const std::string& path);
std::unique_ptr<sql_connection> open_postgres(const std::string& address);

} // namespace korrin_cli
