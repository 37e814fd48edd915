"""The command interpreter over the serial link: echo, repeat, dispatch,
status lines and the help listing, byte for byte."""

import pytest

HELP = [
    ("AT+WJOIN", "WiFi Association", None),
    ("AT+WLEAVE", "WiFi Disassociation", None),
    ("AT+WSCAN", "WiFi Scan", "=<SSID>,<BSSID>,<Channel>"),
    ("AT+WSET", "WiFi Configuration", "=? or =<WiFiMode>,<SSID>,<BSSID>,<Channel>"),
    ("AT+WSEC", "WiFi Security Configuration", "=? or =<WiFiMode>,<SecType>,<PreSharedKey>"),
    ("AT+WNET", "Network Configuration", "=? or =<DHCP>,<IP>,<SN>,<GW>"),
    ("AT+WSTAT", "Get Current WiFi Status", None),
    ("AT+WWPS", "WiFi WPS Association", "=<Mode>,<PinNum>"),
    ("AT+WREG", "Country Configuration", "=? or =<Country>"),
    ("AT+WADNS", "Add DNS Server", "=? or =<DNSServer1>,<DNSServer2>"),
    ("AT+SCON", "Socket Open/Connect",
     "=? or =<OpenTyp>,<SockTyp>,<R-IP>,<R-Port>,<L-Port>,<D-Mode>"),
    ("AT+SMGMT", "Socket View/Close", "=? or =<SocketID>"),
    ("AT+SSEND", "Send Data", "=<SocketID>,<RemoteIP>,<RemotePort>,<SendSize>"),
    ("AT+SDATA", "Return to Data Mode", None),
    ("AT+SFORM", "Define Data Receive Header Form",
     "=? or =<Format>,<Start>,<Delim>,<End>,<Cls1>,<Cls2>"),
    ("AT+MPROF", "Profile Management", "=<Action>"),
    ("AT+MFDEF", "Factory Reset", "=FR"),
    ("AT+MRESET", "Reset", None),
    ("AT+MMSG", "Set Message Print Level", "=? or =<Level>"),
    ("AT+MMAC", "Set MAC Address", "=? or =<MAC>"),
    ("AT+MINFO", "Get System Information", None),
    ("AT+MECHO", "Set/Get Echo Mode", "=? or =<Mode>"),
    ("AT+MHELP", "Print Command Description and Usage", None),
    ("AT+MMCUPS", "ToDo", None),
    ("AT+MWIFIPS", "Wi-Fi Power Save Mode Enable/Disable",
     "=? or =<Action>,<Delay> (<Delay> can be used when set 2 of <Action> parameter"),
    ("AT+MTXP", "ToDo", None),
    ("AT+MCERT", "ToDo", None),
    ("AT+USET", "UART Configuration", "=? or =<BR>,<Parity>,<WordL>,<StopB>,<FlowC>"),
    ("AT+MSPI", "SPI Configuration",
     "=<STDIOmode>,<Rising/Falling Edge>,<Idle Low/High>,<MSB/LSB First>"),
    ("AT+FPING", "PING Test", "=<RepeatCnt>,<TargetIP>"),
    ("AT+FDNS", "DNS Query", "=<HostName>,<Timeout>"),
    ("AT+FWEBS", "WEB Server Start/Stop", "=? or =<Action>,<Type>"),
    ("AT+FSOCK", "SOCKET Extension Option", "=<Option>,<Value>"),
]


def test_help_lists_every_described_command_in_table_order(module):
    expected = "AT+mhelp\r\nCommand        Description & Usage\r\n"
    for label, description, usage in HELP:
        expected += f"{label:<15}{description}\r\n"
        if usage:
            expected += " " * 15 + usage + "\r\n"
    expected += "[OK]\r\n"
    assert len(HELP) == 33
    module.write("AT+mhelp\r")
    module.expect_exact(expected.encode())


@pytest.mark.parametrize("sent, answer", [
    # echo: CR becomes CR LF, LF is not echoed, then the status line
    (b"AT\r\n", b"AT\r\n[OK]\r\n"),
    (b"at\r", b"at\r\n[OK]\r\n"),
    (b"\r", b"\r\n"),                                   # empty line: only the echo
    (b"AT+MMSG\r", b"AT+MMSG\r\n[ERROR: INVALID INPUT]\r\n"),
    (b"XT+MHELP\r", b"XT+MHELP\r\n[ERROR: INVALID INPUT]\r\n"),
    (b"AT+MHELX\x08P=?\r", b"AT+MHELX\x08P=?\r\n"),     # backspace fixes the name
    (b"AT+MMSG=4\r", b"AT+MMSG=4\r\n[ERROR: INVALID INPUT]\r\n"),
    (b"AT+MMSG=0\r", b"AT+MMSG=0\r\n[ERROR: INVALID INPUT]\r\n"),
    (b"AT+MMSG=\r", b"AT+MMSG=\r\n[ERROR: INVALID INPUT]\r\n"),
    (b"AT+MECHO=2\r", b"AT+MECHO=2\r\n[ERROR: INVALID INPUT]\r\n"),
])
def test_echo_and_status_lines(module, sent, answer):
    module.write(sent)
    if sent.startswith(b"AT+MHELX"):
        got = module.read_until(b"[OK]\r\n")
        assert got.startswith(answer + b"Command        Description & Usage\r\n")
        assert module.read_for(0.3) == b""
    else:
        module.expect_exact(answer)


def test_repeat_runs_the_previous_line_at_once(module):
    module.write("A/")                       # nothing entered yet
    module.expect_exact(b"A/[ERROR: INVALID INPUT]\r\n")
    module.write("AT+MMSG=?\r")
    module.expect_exact(b"AT+MMSG=?\r\n2\r\n[OK]\r\n")
    module.write("a/")
    module.expect_exact(b"a/2\r\n[OK]\r\n")
    module.write("XT+MHELP\r")
    module.read_until(b"[ERROR: INVALID INPUT]\r\n")
    module.write("A/")                       # a failed line is repeated too
    module.expect_exact(b"A/[ERROR: INVALID INPUT]\r\n")
    module.write("AB/\r")                    # an ordinary line
    module.expect_exact(b"AB/\r\n[ERROR: INVALID INPUT]\r\n")


def test_echo_off_and_message_levels(module):
    module.write("AT+MECHO=0\r")
    module.expect_exact(b"AT+MECHO=0\r\n[OK]\r\n")
    module.write("AT\r\n")
    module.expect_exact(b"[OK]\r\n")
    module.write("AT+MMSG=1\r")              # its own [OK] is already hidden
    module.expect_exact(b"")
    module.write("AT+MMSG=?\r")
    module.expect_exact(b"1\r\n")
    module.write("AT+MECHO=?\r")
    module.expect_exact(b"0\r\n")


def test_long_lines_and_foreign_bytes_do_not_upset_the_reader(module):
    module.command("AT+MECHO=0")
    # 300 characters: executed with the first 255 (the name still matches).
    module.write("AT+MMSG=?" + " " * 291 + "\r")
    module.expect_exact(b"[ERROR: INVALID INPUT]\r\n")
    module.write("AT+MMSG=3" + " " * 246 + "xyz\r")   # the tail is dropped
    module.expect_exact(b"[OK]\r\n")
    module.write("AT+MMSG=?\r")
    module.expect_exact(b"3\r\n[OK]\r\n")
    module.write(bytes(range(0x80, 0x100)) + b"\x00\x01\x7f\r")
    module.expect_exact(b"[ERROR: INVALID INPUT]\r\n")
    module.write("AT\r")
    module.expect_exact(b"[OK]\r\n")
