#include "station_http.h"

#include <httplib.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "failure.h"
#include "json.h"

namespace korrin_cli {

namespace {

// The page's files, read once at the start: the server answers only for these names.
struct page_file {
    const char* route;
    const char* name;
    const char* type;
};
constexpr page_file page_files[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/station.css", "station.css", "text/css; charset=utf-8"},
    {"/station.js", "station.js", "text/javascript; charset=utf-8"},
};

std::string read_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        usage_error("cannot read the operator page's file " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string error_json(const std::string& message) {
    return json_object().add("error", message).text() + "\n";
}

// Compares every byte whatever the first difference, so that the time taken tells nothing of
// the secret.
bool same_secret(const std::string& a, const std::string& b) {
    unsigned char differ = a.size() != b.size();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

std::string record_json(const attempt_row& row) {
    const std::vector<std::string>& columns = attempt_columns();
    const std::vector<std::string> values = attempt_values(row);
    json_object o;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string& c = columns[i];
        if (c == "id" || c == "retries" || c == "line_recoveries")
            o.add(c, static_cast<int64_t>(std::stoll(values[i])));
        else if (c == "serial" && row.serial)
            o.add(c, static_cast<int64_t>(*row.serial));
        else if (c == "serial")
            o.add_raw(c, "null");
        else if (c == "seconds")
            o.add(c, row.seconds);
        else if (c == "erased_sectors" || c == "written_sectors")
            o.add_raw(c, values[i].empty() ? "[]" : values[i]);
        else
            o.add(c, values[i]);
    }
    return o.text();
}

} // namespace

struct station_server::impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

station_server::station_server(const http_settings& settings, station_view& view)
    : impl_(std::make_unique<impl>()) {
    httplib::Server& server = impl_->server;
    // Every event stream holds a thread for as long as its page is open.
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // The page loads nothing from elsewhere and runs no inline script; no other site may frame
    // it.
    server.set_default_headers({{"Content-Security-Policy",
                                 "default-src 'self'; frame-ancestors 'none'; base-uri 'none'"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
    const auto tokens = settings.tokens;
    server.set_pre_routing_handler([tokens](const httplib::Request& request,
                                            httplib::Response& response) {
        if (request.path.rfind("/api/", 0) != 0)
            return httplib::Server::HandlerResponse::Unhandled;
        if (!tokens.empty()) {
            const std::string header = request.get_header_value("Authorization");
            const std::string bearer = header.rfind("Bearer ", 0) == 0 ? header.substr(7) : "";
            token_role role = token_role::none;
            for (const auto& [secret, given] : tokens) {
                if (same_secret(bearer, secret))
                    role = given;
            }
            if (role == token_role::none) {
                response.status = 401;
                response.set_header("WWW-Authenticate", "Bearer");
                response.set_content(error_json(bearer.empty() ? "a token is required"
                                                               : "the token is not valid"),
                                     "application/json");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        // A page of another site can post a form here but cannot send this type without the
        // browser asking first, which this server never allows.
        if (request.method == "POST" &&
            request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
            response.status = 415;
            response.set_content(error_json("requests that change the station are JSON"),
                                 "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    for (const page_file& f : page_files) {
        const std::string body = read_whole(settings.page_dir + "/" + f.name);
        const std::string type = f.type;
        server.Get(f.route, [body, type](const httplib::Request&, httplib::Response& response) {
            response.set_content(body, type.c_str());
        });
    }
    // Browsers ask for an icon; there is none.
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& response) {
        response.status = 204;
    });
    server.Get("/api/status", [&view](const httplib::Request&, httplib::Response& response) {
        response.set_content(view.status_json() + "\n", "application/json");
    });
    server.Get("/api/ports", [&view](const httplib::Request&, httplib::Response& response) {
        response.set_content(view.ports_json() + "\n", "application/json");
    });
    server.Post("/api/start", [&view](const httplib::Request&, httplib::Response& response) {
        view.start();
        response.set_content(view.status_json() + "\n", "application/json");
    });
    server.Post("/api/stop", [&view](const httplib::Request&, httplib::Response& response) {
        view.stop();
        response.set_content(view.status_json() + "\n", "application/json");
    });
    server.Get("/api/records", [&view](const httplib::Request& request,
                                       httplib::Response& response) {
        int64_t since = 0;
        int limit = 1000;
        try {
            if (request.has_param("since"))
                since = std::stoll(request.get_param_value("since"));
            if (request.has_param("limit"))
                limit = std::clamp(std::stoi(request.get_param_value("limit")), 1, 100000);
        } catch (const std::exception&) {
            response.status = 400;
            response.set_content(error_json("since and limit are whole numbers"),
                                 "application/json");
            return;
        }
        std::string body = "[";
        for (const attempt_row& row : view.records().rows(since, limit))
            body += (body.size() > 1 ? "," : "") + record_json(row);
        response.set_content(body + "]\n", "application/json");
    });
    server.Get("/api/records.csv", [&view](const httplib::Request&, httplib::Response& response) {
        std::string body = csv_line(attempt_columns());
        for (const attempt_row& row : view.records().rows(0, 1000000))
            body += csv_line(attempt_values(row));
        response.set_header("Content-Disposition", "attachment; filename=\"korrin-record.csv\"");
        response.set_content(body, "text/csv; charset=utf-8");
    });
    server.Get("/api/events", [&view](const httplib::Request&, httplib::Response& response) {
        auto seen = std::make_shared<uint64_t>(0);
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream", [&view, seen](size_t, httplib::DataSink& sink) {
                if (view.stopping()) {
                    sink.done();
                    return false;
                }
                const uint64_t now = view.wait_for_change(*seen, std::chrono::seconds(15));
                std::string event;
                if (now != *seen) {
                    *seen = now;
                    event = "event: status\ndata: " + view.status_json() + "\n\n";
                } else {
                    event = ": still here\n\n"; // keeps proxies and the page's watch content
                }
                return sink.write(event.data(), event.size());
            });
    });

    impl_->port = settings.port == 0 ? server.bind_to_any_port(settings.host)
                                     : (server.bind_to_port(settings.host, settings.port)
                                            ? settings.port
                                            : -1);
    if (impl_->port <= 0)
        usage_error("cannot listen on " + settings.host + ":" + std::to_string(settings.port) +
                    " (in use, or not an address of this machine)");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

station_server::~station_server() {
    stop();
}

int station_server::port() const {
    return impl_->port;
}

void station_server::stop() {
    if (impl_->thread.joinable()) {
        impl_->server.stop();
        impl_->thread.join();
    }
}

std::pair<std::string, int> parse_listen(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        usage_error("malformed --listen \"" + text + "\": expected HOST:PORT");
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = -1;
    try {
        size_t used = 0;
        port = std::stoi(text.substr(colon + 1), &used);
        if (used != text.size() - colon - 1)
            port = -1;
    } catch (const std::exception&) {
    }
    if (host.empty() || port < 0 || port > 65535)
        usage_error("malformed --listen \"" + text + "\": expected HOST:PORT");
    return {host, port};
}

bool is_loopback(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::vector<std::pair<std::string, token_role>> read_token_file(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        usage_error("cannot read the token file \"" + path + "\"");
    std::vector<std::pair<std::string, token_role>> tokens;
    std::string line;
    int number = 0;
    while (std::getline(file, line)) {
        ++number;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t space = line.find(' ');
        token_role role = token_role::operator_role;
        std::string secret = line;
        if (space != std::string::npos) {
            const std::string word = line.substr(0, space);
            secret = line.substr(line.find_first_not_of(' ', space));
            if (word == "admin")
                role = token_role::admin;
            else if (word != "operator")
                usage_error(path + ":" + std::to_string(number) +
                            ": expected \"operator SECRET\" or \"admin SECRET\"");
        }
        if (secret.size() < 16)
            usage_error(path + ":" + std::to_string(number) +
                        ": a token must have at least 16 characters");
        tokens.emplace_back(secret, role);
    }
    if (tokens.empty())
        usage_error("the token file \"" + path + "\" holds no token");
    return tokens;
}

std::string csv_line(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (i > 0)
            line += ',';
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            line += f;
            continue;
        }
        line += '"';
        for (const char c : f)
            line += c == '"' ? std::string("\"\"") : std::string(1, c);
        line += '"';
    }
    return line + "\r\n";
}

} // namespace korrin_cli
