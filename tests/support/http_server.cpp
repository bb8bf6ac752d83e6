/*
 * Runs lighttpd as a child process serving git http-backend. The constructor lays out the
 * directory and password file and makes the shared TLS material. try_start then picks two free
 * ports, writes a configuration for them, forks lighttpd and polls until both ports accept
 * connections. A failed start is retried up to five times with fresh ports, because a probed port
 * can be taken before lighttpd binds it. stop sends SIGTERM and reaps the child.
 */
#include "tests/support/http_server.h"

#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace git_client::testing {

namespace fs = std::filesystem;

namespace {

// Throws with the command's error output when it exits nonzero, so a failed setup step surfaces as
// an exception naming the tool.
void must_run(std::vector<std::string> const& argv, fs::path const& cwd = {})
{
    auto result = run_command(argv, cwd);
    if (result.status != 0)
        throw std::runtime_error(argv.front() + " failed: " + result.err);
}

// The test CA and the server certificate it signed, made once per test process. EC keys
// keep this fast.
struct TlsMaterial {
    // `directory` is declared first, so it already exists when the three paths below are
    // initialised from it.
    std::unique_ptr<TempDir> directory = std::make_unique<TempDir>();
    fs::path ca = directory->path() / "ca.pem";
    fs::path certificate = directory->path() / "server.pem";
    fs::path key = directory->path() / "server.key";

    TlsMaterial()
    {
        fs::path dir = directory->path();
        // First a self-signed CA marked CA:TRUE and limited to signing. Its key stays in the
        // directory for the signing step below.
        must_run({"openssl",
                  "req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  (dir / "ca.key").string(),
                  "-out",
                  ca.string(),
                  "-days",
                  "3650",
                  "-subj",
                  "/CN=git_client test CA",
                  "-addext",
                  "basicConstraints=critical,CA:TRUE",
                  "-addext",
                  "keyUsage=critical,keyCertSign,cRLSign"});
        must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", key.string(), "-out", (dir / "server.csr").string(), "-subj",
                  "/CN=127.0.0.1"});
        write_file(dir / "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                       "basicConstraints=CA:FALSE\n"
                                       "keyUsage=critical,digitalSignature\n"
                                       "extendedKeyUsage=serverAuth\n");
        // The CA signs the request and applies the extension file; -CAcreateserial writes a serial
        // file beside the CA.
        must_run({"openssl", "x509", "-req", "-in", (dir / "server.csr").string(), "-CA",
                  ca.string(), "-CAkey", (dir / "ca.key").string(), "-CAcreateserial", "-days",
                  "825", "-extfile", (dir / "server.ext").string(), "-out", certificate.string()});
    }
};

TlsMaterial const& tls_material()
{
    // A function-local static is built on the first call only, with thread-safe initialisation,
    // and every server in the process shares it.
    static TlsMaterial material;
    return material;
}

// A port nobody listens on right now. lighttpd binds it a moment later; a clash is retried.
int free_port()
{
    // Port 0 lets the kernel pick; the socket is closed again before lighttpd binds the number.
    return try_bind("127.0.0.1", 0);
}

bool accepts_connections(int port)
{
    return can_connect("127.0.0.1", static_cast<uint16_t>(port));
}

std::string lighttpd_configuration(fs::path const& root, int http_port, int https_port)
{
    auto const& tls = tls_material();
    std::string r = root.string();
    // HTTP on http_port and TLS with the test certificate on https_port. /git/ and /auth/ alias
    // git-http-backend as CGI, with GIT_PROJECT_ROOT at root/repos, and /auth/ also requires Basic
    // auth from the users file. GIT_CONFIG_NOSYSTEM and HOME under root keep the backend from
    // reading the machine's Git configuration.
    return "server.modules = ( \"mod_access\", \"mod_alias\", \"mod_setenv\", \"mod_auth\", "
           "\"mod_authn_file\", "
           "\"mod_cgi\", \"mod_openssl\", \"mod_accesslog\" )\n"
           "server.document-root = \"" +
           r + "/www\"\n" + "server.bind = \"127.0.0.1\"\n" +
           "server.port = " + std::to_string(http_port) + "\n" + "server.errorlog = \"" + r +
           "/error.log\"\n" + "accesslog.filename = \"" + r + "/access.log\"\n" +
           "server.upload-dirs = ( \"" + r + "/tmp\" )\n" + "server.stream-response-body = 1\n" +
           "$SERVER[\"socket\"] == \"127.0.0.1:" + std::to_string(https_port) + "\" {\n" +
           "    ssl.engine = \"enable\"\n" + "    ssl.pemfile = \"" + tls.certificate.string() +
           "\"\n" + "    ssl.privkey = \"" + tls.key.string() + "\"\n" + "}\n" +
           "auth.backend = \"plain\"\n" + "auth.backend.plain.userfile = \"" + r + "/users\"\n" +
           "alias.url += ( \"/git/\" => \"/usr/lib/git-core/git-http-backend/\", "
           "\"/auth/\" => \"/usr/lib/git-core/git-http-backend/\" )\n" +
           "$HTTP[\"url\"] =~ \"^/(git|auth)/\" {\n" + "    cgi.assign = ( \"\" => \"\" )\n" +
           "    setenv.add-environment = ( \"GIT_PROJECT_ROOT\" => \"" + r +
           "/repos\", \"GIT_HTTP_EXPORT_ALL\" => \"1\", " +
           "\"GIT_CONFIG_NOSYSTEM\" => \"1\", \"HOME\" => \"" + r + "\" )\n" + "}\n" +
           "$HTTP[\"url\"] =~ \"^/auth/\" {\n" +
           "    auth.require = ( \"\" => ( \"method\" => \"basic\", \"realm\" => \"git\", "
           "\"require\" => "
           "\"valid-user\" ) )\n" +
           "}\n";
}

} // namespace

GitHttpServer::GitHttpServer()
{
    for (char const* sub : {"www", "tmp", "repos"})
        fs::create_directories(root() / sub);
    // The plain backend reads "user:password" lines, so this writes "alice:secret".
    write_file(root() / "users", user_name() + ":" + password() + "\n");
    // The TLS material is made here, once, so each start attempt only has to write a
    // configuration.
    tls_material();
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (try_start())
            return;
    }
    // lighttpd.out is opened in append mode by each child, so this message carries the output of
    // every attempt.
    std::string log = read_file(root() / "lighttpd.out") + read_file(root() / "error.log");
    throw std::runtime_error("lighttpd did not start: " + log);
}

GitHttpServer::~GitHttpServer()
{
    stop();
}

bool GitHttpServer::try_start()
{
    m_http_port = free_port();
    m_https_port = free_port();
    // Each probe closes its socket before the next one binds, so both calls can return the same
    // port. That case, or a failed bind, counts as a failed attempt.
    if (m_http_port == 0 || m_https_port == 0 || m_http_port == m_https_port)
        return false;
    fs::path config = root() / "lighttpd.conf";
    write_file(config, lighttpd_configuration(root(), m_http_port, m_https_port));

    fs::path output = root() / "lighttpd.out";
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // In the child, stdout and stderr are appended to lighttpd.out and stdin comes from
        // /dev/null. O_CLOEXEC closes only the original descriptors at exec; the dup2 copies do
        // not inherit the flag.
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0)
            ::dup2(null, 0);
        ::execlp("lighttpd", "lighttpd", "-D", "-f", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_pid = pid;
    // Up to 500 checks 10 ms apart, about five seconds. If the child exits meanwhile, for example
    // on a port clash, it has already been reaped and the attempt fails.
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (accepts_connections(m_http_port) && accepts_connections(m_https_port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child is killed, so no stray server outlives the failed attempt.
    stop();
    return false;
}

void GitHttpServer::stop()
{
    // The guard makes stop harmless after a failed start or a second call.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // waitpid is retried only when a signal interrupts it.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

std::string GitHttpServer::url(std::string_view repository, Scheme scheme, Access access) const
{
    std::string text = scheme == Scheme::Https ? "https://127.0.0.1:" + std::to_string(m_https_port)
                                               : "http://127.0.0.1:" + std::to_string(m_http_port);
    text += access == Access::Basic ? "/auth/" : "/git/";
    text.append(repository);
    return text;
}

fs::path GitHttpServer::ca_path()
{
    return tls_material().ca;
}

fs::path GitHttpServer::repository_path(std::string const& name) const
{
    return root() / "repos" / name;
}

fs::path GitHttpServer::create_bare_repository(std::string const& name) const
{
    fs::path path = repository_path(name);
    fs::create_directories(path);
    must_run({"git", "init", "-q", "--bare", "-b", "main", path.string()});
    // http-backend refuses pushes from unauthenticated clients unless http.receivepack is true,
    // and the /git/ area has no authentication.
    must_run({"git", "-C", path.string(), "config", "http.receivepack", "true"});
    return path;
}

void GitHttpServer::add_pre_receive_hook(std::string const& name, std::string_view script) const
{
    fs::path hook = repository_path(name) / "hooks" / "pre-receive";
    write_file(hook, script);
    // The hook needs the execute bit, or git will not run it; this grants mode 755.
    fs::permissions(hook, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string GitHttpServer::access_log() const
{
    return read_file(root() / "access.log");
}

} // namespace git_client::testing
