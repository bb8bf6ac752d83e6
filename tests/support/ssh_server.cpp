/*
 * Sets up loopback test servers built from the real OpenSSH programs. ssh-keygen makes four keys
 * once per process in a static temp directory. spawn() starts ssh-agent and sshd each as the
 * leader of a new process group, and stop_group() ends the whole group, so sshd's per-connection
 * children go with it. SshServer writes its own sshd_config and authorized_keys, retries startup
 * when a picked port is lost, then writes a known_hosts line per host key for each name it listens
 * under; its SshAgent member holds the authorised key. When run as root it also looks for a free
 * port 22 on another 127.x address, entering a private network namespace when none is free.
 */
#include "tests/support/ssh_server.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp, so children see the environment as it is at spawn time, including any
// ScopedEnvironment changes.
extern char** environ;

namespace git_client::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Keys are made once per process: ed25519 and ECDSA keys take milliseconds, but there is no
// reason to make them for every server.
struct KeyStore {
    // Static inside keys(), so the key files last for the whole process.
    TempDir dir;
    fs::path client(ClientKey key) const
    {
        return dir.path() / (key == ClientKey::Authorised ? "id_authorised" : "id_unauthorised");
    }
    fs::path host(HostKeyType type) const
    {
        return dir.path() / (type == HostKeyType::Ed25519 ? "host_ed25519" : "host_ecdsa");
    }
};

void make_key(fs::path const& path, char const* type)
{
    // ssh-keygen writes the private key at path and the public one at path plus ".pub"; a failure
    // is recorded but the run goes on.
    auto made =
        run_command({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "test", "-f", path.string()});
    if (made.status != 0)
        ADD_FAILURE() << "ssh-keygen failed: " << made.err;
}

KeyStore const& keys()
{
    static KeyStore store;
    static std::once_flag once;
    // call_once makes the keys only once even when tests ask from several threads. The authorised
    // key is ed25519 and the unauthorised one ECDSA, so the two differ in algorithm as well as in
    // key.
    std::call_once(once, [] {
        make_key(store.client(ClientKey::Authorised), "ed25519");
        make_key(store.client(ClientKey::Unauthorised), "ecdsa");
        make_key(store.host(HostKeyType::Ed25519), "ed25519");
        make_key(store.host(HostKeyType::Ecdsa), "ecdsa");
    });
    return store;
}

// "algorithm base64" of a public key file.
std::pair<std::string, std::string> public_key(fs::path const& private_key)
{
    // For "ssh-ed25519 BASE64 test\n" this returns {"ssh-ed25519", "BASE64"}; the trailing comment
    // is dropped.
    std::string text = read_file(private_key.string() + ".pub");
    size_t space = text.find(' ');
    size_t end = text.find_first_of(" \n", space + 1);
    return {text.substr(0, space), text.substr(space + 1, end - space - 1)};
}

// Starts a program in a process group of its own, so that stopping the group also stops
// what it started (sshd's per-connection processes).
pid_t spawn(std::vector<std::string> const& argv, fs::path const& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, and stdout and stderr both append to output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 means a new group whose id is the child's pid, which stop_group relies on
    // when it signals -pid.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (auto const& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for argv[0]; a failed spawn reports -1.
    if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool has_exited(pid_t pid)
{
    int status = 0;
    // WNOHANG returns at once; when the child has exited, this call also reaps it.
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void stop_group(pid_t pid)
{
    // A non-positive pid means nothing was started, and kill(-0) would signal the test's own
    // process group.
    if (pid <= 0)
        return;
    ::kill(-pid, SIGTERM);
    // Up to 400 checks 5 ms apart, about two seconds, for a clean exit before SIGKILL; the final
    // waitpid reaps the process.
    for (int i = 0; i < 400; ++i) {
        if (has_exited(pid))
            return;
        std::this_thread::sleep_for(5ms);
    }
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Another loopback address with port 22 free, for remotes that cannot name a port.
std::string free_port22_address()
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> octet(1, 254);
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string address = "127." + std::to_string(octet(random)) + "." +
                              std::to_string(octet(random)) + "." + std::to_string(octet(random));
        // An address counts only when try_bind returns 22, the port asked for.
        if (try_bind(address.c_str(), 22) == 22)
            return address;
    }
    return {};
}

// Moves this test process into a network namespace of its own, with only a loopback
// interface, so port 22 is free even where the machine runs its own sshd. Needs root; the
// servers this process starts afterwards inherit the namespace.
bool enter_private_network()
{
    // The loopback interface of a fresh network namespace is down, so its flags are read and
    // written back with IFF_UP before anything can bind there.
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    return up;
}

std::string port22_address()
{
    std::string address = free_port22_address();
    // The private namespace is entered only when no address was free in the current one.
    if (address.empty() && enter_private_network())
        address = free_port22_address();
    return address;
}

std::string current_user()
{
    passwd const* entry = ::getpwuid(::getuid());
    // With no passwd entry for the uid, the name falls back to "root".
    return entry ? entry->pw_name : "root";
}

} // namespace

fs::path client_key_file(ClientKey key)
{
    return keys().client(key);
}

ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : m_name(std::move(name))
{
    // The old value is copied at once, since setenv may invalidate the pointer getenv returned.
    if (char const* previous = std::getenv(m_name.c_str()))
        m_previous = previous;
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    // Restores the value from before construction, or removes the variable when there was none.
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

SshAgent::SshAgent(std::vector<ClientKey> const& client_keys)
    : m_socket(m_dir.path() / "agent.sock")
{
    // -D keeps ssh-agent in the foreground, so m_pid is the agent itself and stop_group can end
    // it. -a puts its socket in this object's temp directory; m_socket is built from m_dir, which
    // the header declares first.
    m_pid = spawn({"ssh-agent", "-D", "-a", m_socket.string()}, m_dir.path() / "agent.log");
    if (m_pid <= 0) {
        ADD_FAILURE() << "cannot start ssh-agent";
        return;
    }
    // Waits up to 600 × 5 ms, three seconds, for the socket to appear.
    for (int i = 0; i < 600 && !fs::exists(m_socket); ++i)
        std::this_thread::sleep_for(5ms);
    if (!fs::exists(m_socket)) {
        ADD_FAILURE() << "ssh-agent did not create its socket: "
                      << read_file(m_dir.path() / "agent.log");
        return;
    }
    for (ClientKey key : client_keys) {
        // SSH_AUTH_SOCK in run_command's environment list points ssh-add at this agent rather than
        // the test's own; keys go in the order given.
        auto added = run_command({"ssh-add", "-q", keys().client(key).string()}, {},
                                 {"SSH_AUTH_SOCK=" + m_socket.string()});
        if (added.status != 0)
            ADD_FAILURE() << "ssh-add failed: " << added.err;
    }
}

SshAgent::~SshAgent()
{
    stop_group(m_pid);
}

SshServer::SshServer(SshServerOptions options)
    : m_home(m_dir.path() / "home"), m_repository(m_dir.path() / "repo.git"),
      m_user(current_user()), m_agent({ClientKey::Authorised})
{
    // The members set in the initialiser list are built from m_dir, which the header declares
    // before them.
    fs::create_directories(m_home / ".ssh");
    git(m_dir.path(), {"init", "-q", "--bare", "-b", "main", m_repository.string()});
    // Starts with the authorised key and no options.
    write_authorized_keys("");
    // The privilege separation directory sshd insists on when it runs as root.
    std::error_code ignored;
    // Errors are ignored: the directory may already exist, or may not be creatable without root.
    fs::create_directories("/run/sshd", ignored);

    // Ports are picked free but taken only when sshd starts: another process may win the race.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt picks a new port, for five tries at most.
        if (start(options.host_keys))
            break;
    }
    if (m_pid <= 0) {
        ADD_FAILURE() << "sshd did not start: " << log();
        return;
    }

    std::string known_hosts;
    for (HostKeyType type : options.host_keys) {
        known_hosts += known_hosts_line(type, "[127.0.0.1]:" + std::to_string(m_port)) + "\n";
        if (!m_port22_host.empty())
            known_hosts += known_hosts_line(type, m_port22_host) + "\n";
    }
    write_file(known_hosts_path(), known_hosts);
}

bool SshServer::start(std::vector<HostKeyType> const& host_keys)
{
    // try_bind with port 0 yields a port the kernel picked and frees it again. sshd binds that
    // port later, which is the race the constructor's retries cover.
    m_port = try_bind("127.0.0.1", 0);
    // Port 22 is privileged, so the extra address is sought only when running as root.
    m_port22_host = ::geteuid() == 0 ? port22_address() : std::string();
    std::string config = "ListenAddress 127.0.0.1:" + std::to_string(m_port) + "\n";
    if (!m_port22_host.empty())
        config += "ListenAddress " + m_port22_host + ":22\n";
    for (HostKeyType type : host_keys)
        config += "HostKey " + keys().host(type).string() + "\n";
    // PidFile none because the pid comes from spawn. StrictModes no lets sshd accept the temp
    // directory's modes, and the absolute AuthorizedKeysFile keeps keys out of any home.
    // PermitRootLogin prohibit-password lets a root test log in by key, MaxStartups 100 keeps many
    // concurrent test connections from being dropped, and LogLevel VERBOSE gives log_shows more to
    // match.
    config += "PidFile none\n"
              "AuthorizedKeysFile " +
              (m_dir.path() / "authorized_keys").string() +
              "\n"
              "StrictModes no\n"
              "PubkeyAuthentication yes\n"
              "PasswordAuthentication no\n"
              "KbdInteractiveAuthentication no\n"
              "PermitRootLogin prohibit-password\n"
              "UsePAM no\n"
              "UseDNS no\n"
              "PrintMotd no\n"
              "PrintLastLog no\n"
              "X11Forwarding no\n"
              "AllowTcpForwarding no\n"
              "AllowAgentForwarding no\n"
              "MaxStartups 100\n"
              "LogLevel VERBOSE\n";
    fs::path config_path = m_dir.path() / "sshd_config";
    write_file(config_path, config);

    // sshd needs an absolute path to re-execute itself. -D keeps it in the foreground as m_pid,
    // and -E sends its log to sshd.log while anything else goes to sshd.out.
    m_pid = spawn({"/usr/sbin/sshd", "-D", "-f", config_path.string(), "-E",
                   (m_dir.path() / "sshd.log").string()},
                  m_dir.path() / "sshd.out");
    if (m_pid <= 0)
        return false;
    // Waits up to three seconds, ending early if sshd dies, for instance after losing its port.
    // sshd counts as up only when every address it should listen on takes a connection.
    for (int i = 0; i < 600; ++i) {
        if (has_exited(m_pid))
            break;
        bool up = can_connect("127.0.0.1", m_port) &&
                  (m_port22_host.empty() || can_connect(m_port22_host.c_str(), 22));
        if (up)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    // Stops whatever did start, so the next attempt begins clean.
    stop_group(m_pid);
    m_pid = -1;
    return false;
}

SshServer::~SshServer()
{
    stop_group(m_pid);
}

std::string SshServer::ssh_url(fs::path const& path) const
{
    fs::path target = path.empty() ? m_repository : path;
    return "ssh://" + m_user + "@127.0.0.1:" + std::to_string(m_port) + target.string();
}

std::string SshServer::scp_url(fs::path const& path) const
{
    // The test is marked failed, but a URL with an empty host is still returned.
    if (m_port22_host.empty())
        ADD_FAILURE()
            << "no loopback address with a free port 22 for scp-like remotes (run as root)";
    fs::path target = path.empty() ? m_repository : path;
    return m_user + "@" + m_port22_host + ":" + target.string();
}

std::string SshServer::host_key_base64(HostKeyType type) const
{
    return public_key(keys().host(type)).second;
}

std::string SshServer::host_key_algorithm(HostKeyType type) const
{
    return public_key(keys().host(type)).first;
}

std::string SshServer::known_hosts_line(HostKeyType type, std::string const& name) const
{
    return name + " " + host_key_algorithm(type) + " " + host_key_base64(type);
}

void SshServer::write_authorized_keys(std::string const& options)
{
    auto [algorithm, base64] = public_key(keys().client(ClientKey::Authorised));
    std::string line = options.empty() ? "" : options + " ";
    // Rewrites the whole file, so the authorised key is the only key listed, with the options as
    // its prefix: 'command="ls" ssh-ed25519 BASE64 test'.
    write_file(m_dir.path() / "authorized_keys", line + algorithm + " " + base64 + " test\n");
}

void SshServer::set_forced_command(std::string const& command)
{
    std::string quoted;
    for (char c : command) {
        // Backslash and double quote are escaped for sshd's quoted option value: echo "hi" becomes
        // command="echo \"hi\"".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    write_authorized_keys("command=\"" + quoted + "\"");
}

void SshServer::set_pre_receive_hook(std::string const& script)
{
    fs::path hook = m_repository / "hooks" / "pre-receive";
    write_file(hook, "#!/bin/sh\n" + script + "\n");
    // The mode is 0755, so git can execute the hook.
    fs::permissions(hook, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string SshServer::log() const
{
    // sshd's -E log comes first, then what sshd wrote to stdout and stderr.
    return read_file(m_dir.path() / "sshd.log") + read_file(m_dir.path() / "sshd.out");
}

bool SshServer::log_shows(std::string const& text) const
{
    // Up to 1000 checks 5 ms apart, about five seconds, rereading both files each time.
    for (int i = 0; i < 1000; ++i) {
        if (log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

SilentListener::SilentListener()
{
    // Nothing ever accepts, so the kernel completes up to 16 handshakes on the backlog and the
    // clients then wait with no reply.
    auto listener = listen_on_loopback(16);
    if (!listener.socket.is_open()) {
        ADD_FAILURE() << "cannot listen on 127.0.0.1";
        return;
    }
    m_fd = std::move(listener.socket);
    m_port = listener.port;
}

SilentListener::SilentListener(fs::path const& unix_socket)
{
    m_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string const path = unix_socket.string();
    // sun_path must keep room for the terminating NUL, which the zeroed address supplies after the
    // copy.
    if (path.size() >= sizeof address.sun_path) {
        ADD_FAILURE() << "socket path too long: " << path;
        return;
    }
    path.copy(address.sun_path, path.size());
    if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_fd.get(), 16) != 0)
        ADD_FAILURE() << "cannot listen on " << path;
}

} // namespace git_client::testing
