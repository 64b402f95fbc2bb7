# Sourced by scripts that drive the real window through WebDriver (WebKitWebDriver, from Debian's
# webkit2gtk-driver). The driver starts the app itself with --automation, the only way the app
# accepts an automation session. Needs curl and jq; T must name the run's temp folder.
#
#   wd_start_app ARGS...     # new session: the app ($WD_BINARY, else $APP) started with
#                            # --automation ARGS; sets APP_PID
#   wd_page NAME JS          # runs JS in the page as an async function body; prints its JSON result
#   wd_end_session           # ends the session (and with it the app, if still running)

WD_PORT=${WD_PORT:-4444}
WD_CALL_SECONDS=${WD_CALL_SECONDS:-30}  # how long one wd_page may run
WD_SESSION_SECONDS=${WD_SESSION_SECONDS:-90}  # how long a new session may take to come up
WD_PID=
WD_SESSION=
APP_PID=

wd_driver() {
  [ -n "$WD_PID" ] && kill -0 "$WD_PID" 2>/dev/null && return 0
  WebKitWebDriver --port="$WD_PORT" >>"$T/webdriver.log" 2>&1 &
  WD_PID=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$WD_PORT/status" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "WebKitWebDriver did not start" >&2
  return 1
}

wd_start_app() {  # args... -> 0 when the session (and so the app's window) is up
  wd_session "$@" && return 0
  # A session that never comes up: keep what the app was doing, then try once more with a fresh
  # driver, so one stuck hand-shake is reported but does not fail the run by itself.
  wd_stuck_report
  wd_session "$@"
}

wd_session() {  # args... -> 0 when the session is up and the page is ours and loaded
  wd_driver || return 1
  local caps reply
  caps=$(jq -n --arg bin "${WD_BINARY:-$APP}" --args '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions":
    {binary: $bin, args: (["--automation"] + $ARGS.positional)}}}}' -- "$@")
  reply=$(curl -s --max-time "$WD_SESSION_SECONDS" -H 'Content-Type: application/json' -d "$caps" \
    "http://127.0.0.1:$WD_PORT/session")
  WD_SESSION=$(printf '%s' "$reply" | jq -r '.value.sessionId // empty' 2>/dev/null)
  if [ -z "$WD_SESSION" ]; then
    echo "no WebDriver session: ${reply:-(no answer in $WD_SESSION_SECONDS s)}" >&2
    return 1
  fi
  APP_PID=$(pgrep -n -P "$WD_PID" -f -- "--automation")
  curl -s -H 'Content-Type: application/json' -d "{\"script\": $((WD_CALL_SECONDS * 1000))}" \
    "http://127.0.0.1:$WD_PORT/session/$WD_SESSION/timeouts" >/dev/null
  # The page must be ours and loaded before anything is asked of it.
  for _ in $(seq 100); do
    [ "$(wd_page ready 'return document.readyState === "complete" && location.href;' 2>/dev/null)" \
      = '"tavelune://app/index.html"' ] && return 0
    sleep 0.1
  done
  return 0
}

wd_stuck_report() {  # the stacks of the app the driver started, then the driver and app ended
  local app n=0
  [ -n "$WD_PID" ] || return 0
  app=$(pgrep -n -P "$WD_PID")
  while [ -e "$T/stuck-session-$n.txt" ]; do n=$((n + 1)); done
  {
    echo "driver $WD_PID, launched $app:"
    ps -o pid,stat,etime,args --ppid "$WD_PID" 2>/dev/null
    for p in $app $(pgrep -P "${app:-0}"); do
      echo "== $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
      command -v gdb >/dev/null && timeout 60 gdb -batch -p "$p" -ex 'thread apply all bt 12' 2>&1 |
        grep -E '^(Thread|#)'
    done
    echo "== driver log"
    tail -n 20 "$T/webdriver.log" 2>/dev/null
    echo "== processes of this run"
    ps -e -o pid,ppid,stat,wchan:24,etime,args 2>/dev/null | grep -v " ps -e" | grep -F -e "$T" -e Xvfb -e WebKit
    echo "== unix sockets of this run's processes"
    ss -xp 2>/dev/null | grep -E 'X11|Xvfb|tavelune|WebKit' | head -40
  } >"$T/stuck-session-$n.txt" 2>&1
  echo "note: the WebDriver session did not come up; what the app was doing: $T/stuck-session-$n.txt" >&2
  [ -n "$app" ] && pkill -KILL -P "$app" 2>/dev/null
  [ -n "$app" ] && kill -KILL "$app" 2>/dev/null
  kill "$WD_PID" 2>/dev/null
  wait "$WD_PID" 2>/dev/null
  WD_PID=
  # A display that takes no new clients for a while (seen once on a loaded machine) would fail
  # the retry too: wait for it to answer again.
  for _ in $(seq 60); do timeout 3 xwininfo -root >/dev/null 2>&1 && break; sleep 2; done
}

wd_page() {  # name js -> the JSON result, or {"hookError": ...}
  local body reply
  body=$(jq -n --arg js "$2" '{args: [], script: ("const done = arguments[arguments.length - 1];
    (async () => {" + $js + "\n})().then((v) => done(v === undefined ? null : v),
      (e) => done({hookError: String(e)}));")}')
  reply=$(curl -s --max-time $((WD_CALL_SECONDS + 5)) -H 'Content-Type: application/json' -d "$body" \
    "http://127.0.0.1:$WD_PORT/session/$WD_SESSION/execute/async")
  if printf '%s' "$reply" | jq -e '.value | type == "object" and has("error")' >/dev/null 2>&1; then
    printf '%s' "$reply" | jq -c '{hookError: .value.message}'
  elif [ -n "$reply" ]; then
    printf '%s' "$reply" | jq -c '.value'
  else
    echo '{"hookTimeout":true}'
  fi
  printf '%s\n' "$1: $reply" >>"$T/webdriver-calls.log"
}

wd_sign_in() {  # email password -> 0 once the page shows that account signed in (a minute at most)
  local email password _
  email=$(jq -n --arg v "$1" '$v')
  password=$(jq -n --arg v "$2" '$v')
  wd_page signin "
    document.getElementById('auth-email-input').value = $email;
    document.getElementById('auth-password-input').value = $password;
    document.getElementById('btn-login').click();" >/dev/null
  for _ in $(seq 60); do
    [ "$(wd_page signed-in 'return document.getElementById("auth-email").textContent;')" = "$email" ] && return 0
    sleep 1
  done
  return 1
}

wd_end_session() {
  [ -n "$WD_SESSION" ] && curl -s --max-time 10 -X DELETE \
    "http://127.0.0.1:$WD_PORT/session/$WD_SESSION" >/dev/null 2>&1
  WD_SESSION=
}
