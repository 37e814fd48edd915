#!/usr/bin/env bash
# make example: the example host program on QEMU's netduino2 drives the
# virtual module. QEMU's USART1 listens on 127.0.0.1:UART_PORT and the module
# connects to it (--uart connect:); the host program's console (USART2) is
# this terminal; a TCP peer on 127.0.0.1:PEER_PORT (socat) prints the
# telemetry lines it receives, prefixed "peer: ". Ctrl-C ends all three.
# Usage: run.sh BUILD_DIR [UART_PORT [PEER_PORT]]
set -eu
build="${1:-build}"
uart_port="${2:-7311}"
peer_port="${3:-7312}"
work="$build/example"
mkdir -p "$work"
rm -f "$work/flash.bin"  # a factory module each run: the host program selects the UART

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

socat -u "TCP-LISTEN:$peer_port,bind=127.0.0.1,reuseaddr,fork" STDOUT | sed -u 's/^/peer: /' &
pids+=($!)
"$build/tarko310-sim" --uart "connect:127.0.0.1:$uart_port" --wait-host --control "$work/control" \
  --flash "$work/flash.bin" --uart-log "$work/module-uart.log" 2> "$work/module.log" &
pids+=($!)
echo "make example: module log $work/module.log, its UART traffic $work/module-uart.log;" \
  "control: echo 'ap 0 out' | socat - UNIX-CONNECT:$work/control; Ctrl-C quits" >&2
qemu-system-arm -M netduino2 -display none -monitor none -kernel "$build/target/host-qemu.elf" \
  -semihosting-config "enable=on,target=native,arg=host-qemu,arg=127.0.0.1:$peer_port" \
  -serial "tcp:127.0.0.1:$uart_port,server=on,wait=off" -serial stdio
