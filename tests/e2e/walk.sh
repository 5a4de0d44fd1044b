#!/usr/bin/env bash
# A user's first session with the installed system, end to end: the real QX of a build tree, the
# libraries registered into a fresh QX_HOME, a real container, on an X server (run it under
# xvfb-run), driven from outside by keyboard and mouse.
#
#   walk.sh BUILD OUT [sqlite|postgresql]
#
# BUILD is a build tree laid out as an installation (bin/, lib/qx/); OUT receives a picture of the
# screen after each step, the programs' logs and the home. With "postgresql" the container's
# database is on the server named by QX_PG_HOST and QX_PG_PORT (scripts/pg start), chosen through
# the database layer's settings as a user would set them (docs/database.md).
here=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "$1" && pwd)
OUT=$2
BACKEND=${3:-sqlite}
rm -rf "$OUT"
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"

export QX_HOME=$OUT/home
mkdir -p "$QX_HOME"
trap 'stop_qx_now' EXIT

# Window titles (the default resource language).
LOGON_TITLE='^Открыть базу данных'
CREATE_TITLE='^Создать базу данных'
MAIN_TITLE='^QX-Standard'
DEVICE_TITLE='^Выбор прибора сбора данных'

step "register the installation's libraries"
if ! bash "$here/../../scripts/register" "$BUILD" >"$OUT/register.log" 2>&1; then
  fail "every library registers (scripts/register)" "$(tail -n 3 "$OUT/register.log")"
fi

container=Walk$$
if [ "$BACKEND" = postgresql ]; then
  step "put the containers on the PostgreSQL server"
  [ -n "${QX_PG_HOST:-}" ] && [ -n "${QX_PG_PORT:-}" ] || fail "QX_PG_HOST and QX_PG_PORT (scripts/pg start)"
  cat >"$OUT/postgresql.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kelvora\\QX-Standard\\Database]
"Backend"="postgresql"
"Host"="$QX_PG_HOST"
"Port"="$QX_PG_PORT"
REG
  "$BUILD/bin/qxregsvr" -i "$OUT/postgresql.reg" >"$OUT/settings.log" 2>&1 ||
    fail "the database settings are imported" "$(cat "$OUT/settings.log")"
  # Database names are the server's: one of its own for each walk.
  container=walk_pg_$$
fi

step "start QX: the logon dialog"
start_qx
w=$(wait_window "$LOGON_TITLE")
focus "$w"
shot logon >/dev/null

step "a new container's name, confirmed"
type_text "$container"
keys Return
w=$(wait_window "$CREATE_TITLE")
focus "$w"
shot create-question >/dev/null
keys alt+y

step "the first start asks for the default collector"
w=$(wait_window "$DEVICE_TITLE")
focus "$w"
shot default-device >/dev/null
keys Return
wait_gone "$DEVICE_TITLE"

step "the main window"
main=$(wait_window "$MAIN_TITLE")
xdotool windowmove "$main" 0 0
xdotool windowsize "$main" 1280 1000
settle
shot main-window >/dev/null
