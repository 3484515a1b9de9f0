// A throw-away PostgreSQL server for one test: a cluster in a folder of its own, reached only
// through a Unix socket in that folder (no TCP), stopped and removed however the test ends.
#pragma once

#include <fcntl.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace korrin_station_test {

class postgres_cluster {
public:
    postgres_cluster() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korrin-pg-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create the cluster's folder");
        dir_ = pattern;
        // The server refuses to run as root: as root it runs as the postgres user, on a folder
        // that user owns.
        if (geteuid() == 0) {
            const passwd* user = getpwnam("postgres");
            if (!user || chown(dir_.c_str(), user->pw_uid, user->pw_gid) != 0)
                throw std::runtime_error("no postgres user to run the server as");
            as_server_ = "runuser -u postgres -- ";
        }
        start_guard();
        try {
            const std::string data = dir_ + "/data";
            shell(as_server_ + bin("initdb") + " -D " + data + " -A trust -U korrin >" + dir_ +
                  "/initdb.log 2>&1");
            shell(as_server_ + bin("pg_ctl") + " -D " + data + " -o \"-k " + dir_ +
                  " -c listen_addresses='' -p " + port + "\" -l " + dir_ +
                  "/server.log -w start >/dev/null");
            sql("postgres", "CREATE DATABASE factory");
        } catch (...) {
            stop();
            throw;
        }
    }

    // The guard stops the server and removes the folder once it sees the pipe close.
    ~postgres_cluster() { stop(); }

    postgres_cluster(const postgres_cluster&) = delete;
    postgres_cluster& operator=(const postgres_cluster&) = delete;

    // The address korrin takes for --db.
    std::string address() const {
        return "postgresql://korrin@/factory?host=" + dir_ + "&port=" + port;
    }

    // The result of a statement, one line per row, fields separated by '|'.
    std::string sql(const std::string& database, const std::string& statement) const {
        const std::string command = bin("psql") + " -h " + dir_ + " -p " + port +
                                    " -U korrin -d " + database + " -AtX -v ON_ERROR_STOP=1 -c \"" +
                                    statement + "\" 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            throw std::runtime_error("cannot run psql");
        std::string out;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        if (pclose(pipe) != 0)
            throw std::runtime_error(statement + ": " + out);
        return out;
    }

private:
    static constexpr const char* port = "54329"; // names the socket file; nothing listens on TCP

    static std::string bin(const std::string& program) {
        return std::string(KORRIN_POSTGRES_BIN) + "/" + program;
    }

    void stop() {
        close(guard_pipe_);
        int status = 0;
        waitpid(guard_, &status, 0);
    }

    void shell(const std::string& command) const {
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("failed: " + command + " (see " + dir_ + ")");
    }

    // A shell of its own session, ignoring the signals a test run sends its group, that waits
    // for the end of a pipe only this process holds open: a test that returns, throws, fails
    // or is killed closes it, and the shell stops the server and removes the folder.
    void start_guard() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the guard's pipe");
        const std::string script = "trap '' INT TERM HUP; read _; " + as_server_ + bin("pg_ctl") +
                                   " -D " + dir_ + "/data -m immediate -w stop >/dev/null 2>&1; "
                                   "rm -rf " + dir_;
        guard_ = fork();
        if (guard_ == 0) {
            setsid();
            dup2(fds[0], STDIN_FILENO);
            execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[0]);
        if (guard_ < 0) {
            close(fds[1]);
            throw std::runtime_error("cannot start the cluster's guard");
        }
        guard_pipe_ = fds[1];
    }

    std::string dir_;
    std::string as_server_;
    pid_t guard_ = -1;
    int guard_pipe_ = -1;
};

} // namespace korrin_station_test
