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
  wd_driver || return 1
  local caps reply
  caps=$(jq -n --arg bin "${WD_BINARY:-$APP}" --args '{capabilities: {alwaysMatch: {"webkitgtk:browserOptions":
    {binary: $bin, args: (["--automation"] + $ARGS.positional)}}}}' -- "$@")
  reply=$(curl -s --max-time 180 -H 'Content-Type: application/json' -d "$caps" \
    "http://127.0.0.1:$WD_PORT/session")
  WD_SESSION=$(printf '%s' "$reply" | jq -r '.value.sessionId // empty' 2>/dev/null)
  if [ -z "$WD_SESSION" ]; then
    echo "no WebDriver session: $reply" >&2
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

wd_end_session() {
  [ -n "$WD_SESSION" ] && curl -s --max-time 10 -X DELETE \
    "http://127.0.0.1:$WD_PORT/session/$WD_SESSION" >/dev/null 2>&1
  WD_SESSION=
}
