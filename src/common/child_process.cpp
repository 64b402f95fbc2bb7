#include "common/child_process.h"

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tvl {
namespace {

// GLib names the failing errno by its own code; the message we show is the system's text for it.
std::string describe(const GError* error) {
  if (error->domain == G_SPAWN_ERROR) {
    int e = 0;
    switch (error->code) {
      case G_SPAWN_ERROR_ACCES:
        e = EACCES;
        break;
      case G_SPAWN_ERROR_PERM:
        e = EPERM;
        break;
      case G_SPAWN_ERROR_TOO_BIG:
        e = E2BIG;
        break;
      case G_SPAWN_ERROR_NOEXEC:
        e = ENOEXEC;
        break;
      case G_SPAWN_ERROR_NAMETOOLONG:
        e = ENAMETOOLONG;
        break;
      case G_SPAWN_ERROR_NOENT:
        e = ENOENT;
        break;
      case G_SPAWN_ERROR_NOMEM:
        e = ENOMEM;
        break;
      case G_SPAWN_ERROR_NOTDIR:
        e = ENOTDIR;
        break;
      case G_SPAWN_ERROR_LOOP:
        e = ELOOP;
        break;
      case G_SPAWN_ERROR_TXTBUSY:
        e = ETXTBSY;
        break;
      case G_SPAWN_ERROR_IO:
        e = EIO;
        break;
      case G_SPAWN_ERROR_NFILE:
        e = ENFILE;
        break;
      case G_SPAWN_ERROR_MFILE:
        e = EMFILE;
        break;
      case G_SPAWN_ERROR_INVAL:
        e = EINVAL;
        break;
      case G_SPAWN_ERROR_ISDIR:
        e = EISDIR;
        break;
      case G_SPAWN_ERROR_LIBBAD:
        e = ELIBBAD;
        break;
      default:
        break;
    }
    if (e) return std::generic_category().message(e);
  }
  return error->message;
}

// Runs in the forked child before exec, so only async-signal-safe calls. GLib resets SIGPIPE but
// leaves other ignored signals ignored and the calling thread's signal mask in place; a child
// inherits neither from us.
void default_signals(gpointer) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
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
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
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

std::variant<ChildRun, std::string> run_child(const std::vector<std::string>& argv,
                                              const Environment& env, const ChildOptions& options) {
  if (argv.empty()) return std::string(std::generic_category().message(ENOENT));
  auto args = c_strings(argv);
  auto envp = c_strings(env.entries());

  // Without LEAVE_DESCRIPTORS_OPEN GLib closes every descriptor above 2 in the child.
  // DO_NOT_REAP_CHILD keeps the child ours to wait for (otherwise GLib double-forks and the exit
  // status is lost).
  GPid pid = 0;
  int out_fd = -1, err_fd = -1;
  GError* error = nullptr;
  int flags = G_SPAWN_DO_NOT_REAP_CHILD;
  flags |= options.capture ? G_SPAWN_STDIN_FROM_DEV_NULL : G_SPAWN_CHILD_INHERITS_STDIN;
  if (options.search_path) flags |= G_SPAWN_SEARCH_PATH_FROM_ENVP;
  gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, args.data(), envp.data(), static_cast<GSpawnFlags>(flags), default_signals, nullptr,
      -1, -1, -1, nullptr, nullptr, 0, &pid, nullptr, options.capture ? &out_fd : nullptr,
      options.capture ? &err_fd : nullptr, &error);
  if (!started) {
    std::string why = describe(error);
    g_error_free(error);
    return why;
  }

  ChildRun run;
  if (options.capture) drain(out_fd, err_fd, run.out, run.err);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  g_spawn_close_pid(pid);
  if (waited == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace tvl
