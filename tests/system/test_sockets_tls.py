"""TLS channels against Python's ssl module: a client channel to a TLS
server, and a server channel that presents the certificate and key stored
with AT+MCERT."""

import ssl

import pytest

from socket_peers import (PEER, TlsServer, connect_when_listening, free_port, join, make_certificate, store,
                          tls_client)


@pytest.fixture
def certificate(tmp_path):
    return make_certificate(tmp_path)


def tls_server_channel(module, certificate):
    """A TLS server channel with the certificate and key stored by AT+MCERT."""
    address, serial = join(module)
    cert, key = certificate
    store(serial, "K", key.read_bytes())
    store(serial, "C", cert.read_bytes())
    port = free_port()
    assert serial.command(f"AT+SCON=O,TSS,,,{port},0").endswith(b"[OK]\r\n")
    return address, serial, port


def test_tls_client_round_trip(module, certificate):
    _, serial = join(module)
    server = TlsServer(*certificate)
    out = serial.open(f"AT+SCON=O,TCS,{PEER},{server.port},,0", timeout=20)
    assert b"\r\n[CONNECT 0]\r\n" in out
    conn = server.wait()
    conn.sendall(b"secret hello")
    assert serial.until(b"hello\r\n") == b"{0,%s,%d,12}secret hello\r\n" % (PEER.encode(), server.port)
    assert serial.ssend("0,,,6", b"answer")[1] == b"[OK]\r\n"
    assert conn.recv(100) == b"answer"
    assert b"\r\n0/TCS/%s:%d/" % (PEER.encode(), server.port) in serial.command("AT+SMGMT=?")
    conn.close()
    serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=5)
    server.close()


def test_tls_server_with_the_stored_certificate(module, certificate):
    address, serial, port = tls_server_channel(module, certificate)
    for round_ in range(2):
        client = tls_client(address, port)
        # The module presents the stored certificate.
        presented = client.getpeercert(binary_form=True)
        assert presented == ssl.PEM_cert_to_DER_cert(certificate[0].read_text())
        serial.until(b"\r\n[CONNECT 0]\r\n", timeout=10)
        client.sendall(b"over tls %d" % round_)
        assert serial.until(b"\r\n") == b"{0,%s,%d,10}over tls %d\r\n" % (
            PEER.encode(), client.getsockname()[1], round_)
        assert serial.ssend("0,,,4", b"pong")[1] == b"[OK]\r\n"
        assert client.recv(100) == b"pong"
        client.close()
        serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=5)


def test_plain_client_on_a_tls_server_is_dropped(module, certificate):
    address, serial, port = tls_server_channel(module, certificate)
    plain = connect_when_listening(address, port)
    plain.sendall(b"GET / HTTP/1.0\r\n\r\n")
    plain.settimeout(10)
    try:
        plain.recv(100)  # an alert, the end of the stream or a reset
    except ConnectionResetError:
        pass
    plain.close()
    assert serial.quiet(0.5) == b""  # no connection was reported
    client = tls_client(address, port)
    serial.until(b"\r\n[CONNECT 0]\r\n", timeout=10)
    client.sendall(b"ok")
    assert serial.until(b"ok\r\n").endswith(b",2}ok\r\n")
