#include "common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tvl {
namespace {

Unexpected describe(int error) { return Unexpected(std::generic_category().message(error)); }

// The program named by argv[0]: a name with a slash as given, a bare name looked up in the PATH
// of the child's own environment (absolute folders only).
Result<std::string> resolve_program(const std::string& name, const Environment& env,
                                    bool search_path) {
  if (!search_path || name.find('/') != std::string::npos) return name;
  std::string path = env.get("PATH").value_or("/usr/bin:/bin");
  int error = ENOENT;
  size_t from = 0;
  while (from <= path.size()) {
    size_t colon = path.find(':', from);
    if (colon == std::string::npos) colon = path.size();
    std::string dir = path.substr(from, colon - from);
    from = colon + 1;
    if (dir.empty() || dir[0] != '/') continue;
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    error = EACCES;
  }
  return describe(error);
}

// A close-on-exec pipe whose ends are above 2, so the child's stdio set-up cannot overwrite one
// when the app itself runs with a standard stream closed.
bool high_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    int error = errno;
    ::close(fds[i]);
    fds[i] = moved;
    if (moved < 0) {
      if (fds[1 - i] >= 0) ::close(fds[1 - i]);
      fds[0] = fds[1] = -1;
      errno = error;
      return false;
    }
  }
  return true;
}

std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Reads both pipes as data arrives, so a child that fills one pipe while we wait on the other
// cannot stall. Closes both descriptors.
void drain(int out_fd, int err_fd, std::string& out, std::string& err,
           const std::function<void(std::string_view)>& on_out) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  int open = 2;
  while (open > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
        if (i == 0 && on_out) on_out(std::string_view(buf, static_cast<size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
}

}  // namespace

Result<ChildRun> run_child(const std::vector<std::string>& argv, const Environment& env,
                           const ChildOptions& options) {
  if (argv.empty()) return describe(ENOENT);
  auto args = c_strings(argv);
  auto envp = c_strings(env.entries());

  auto program = resolve_program(argv[0], env, options.search_path);
  if (!program) return Unexpected(std::move(program).error());

  // posix_spawn starts the child without copying our address space, which matters for a large
  // process that runs the console manager every few seconds. The child gets default signal
  // handling, an empty signal mask and only descriptors 0, 1 and 2.
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (options.capture && (!high_pipe(out_pipe) || !high_pipe(err_pipe))) {
    int error = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return describe(error);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.capture) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, program->c_str(), &actions, &attr,
                              args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (options.capture) {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
  }
  if (spawned != 0) {
    if (options.capture) {
      ::close(out_pipe[0]);
      ::close(err_pipe[0]);
    }
    return describe(spawned);
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];

  ChildRun run;
  if (options.capture) drain(out_fd, err_fd, run.out, run.err, options.on_out);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace tvl
