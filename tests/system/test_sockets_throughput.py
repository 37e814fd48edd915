"""The TCP throughput test of AT+SOPT1 code 62 against a real peer on port
2000, both ways, byte for byte."""

import re
import threading

from socket_peers import connect_when_listening, join

PATTERN = (b"1234567890" * 10)[:98] + b"\r\n"
RECV_LOOP = re.compile(rb"TCP Throughput : Recv Loop \((\d+), (\d+), (\d+)\)\r\n")


def in_thread(work):
    thread = threading.Thread(target=work, daemon=True)
    thread.start()
    return thread


def test_send_test_sends_715_blocks_of_the_pattern(module):
    address, serial = join(module)
    serial.write(b"AT+SOPT1=62,4\r")
    assert serial.until(b"Start \r\n") == b"AT+SOPT1=62,4\r\nTCP Throughput Start \r\n"
    client = connect_when_listening(address, 2000)
    received = []

    def read_all():
        data = b""
        client.settimeout(30)
        while chunk := client.recv(65536):
            data += chunk
        received.append(data)

    # The serial output is read meanwhile: a host that stops reading stalls
    # the module's console, and with it the test.
    reader = in_thread(read_all)
    out = serial.until(b"[OK]\r\n", timeout=60)
    reader.join(30)
    assert received == [PATTERN * 14 * 715]
    expected = b"TCP Throughput : Accepted \r\n" + b"".join(
        b"TCP Throughput : Send Loop (%d, %d)\r\n" % (n, n * 1400) for n in range(1, 716))
    assert out == expected + b"TCP Throughput : Send End (1001000)\r\n[OK]\r\n"


def test_receive_test_ends_after_the_first_million(module):
    address, serial = join(module)
    serial.write(b"AT+SOPT1=62,3\r")
    serial.until(b"Start \r\n")
    client = connect_when_listening(address, 2000)

    def send_all():
        try:
            client.sendall(bytes(i % 251 for i in range(1200000)))
        except OSError:
            pass  # the module closes once it has had enough

    sender = in_thread(send_all)
    out = serial.until(b"[OK]\r\n", timeout=60)
    sender.join(30)
    loops = [tuple(int(v) for v in m) for m in RECV_LOOP.findall(out)]
    assert out.startswith(b"TCP Throughput : Accepted \r\n")
    total = 0
    for fragment, length, before in loops:
        assert (fragment, before) == (length, total) and 0 < fragment <= 1460
        total += fragment
    assert total > 1000000 and total - loops[-1][0] <= 1000000
    assert out.endswith(b"TCP Throughput : Recv End (%d)\r\n[OK]\r\n" % total)
    assert out.count(b"\r\n") == len(loops) + 3
