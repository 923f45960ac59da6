"""A WebSocket server built from python3-websockets for the tunnel tests.

Usage: ws_tunnel_peer.py SCENARIO [ARGUMENT]

Listens on a free loopback port, prints the port on one line, accepts one
connection and answers the upgrade with the library's server handshake
(which also checks the client's request). Then it plays the scenario with
frames made by the library and reports what it receives, one line each:

  request PATH                  the upgrade was accepted
  refused STATUS                the library refused the upgrade
  frame OPCODE FIN LENGTH SHA1  a data frame from the client
  pong PAYLOAD                  a pong from the client
  close CODE                    a close frame from the client
  eof                           the client closed the connection

The tunnel client sends unmasked frames, which a standard server refuses,
so frames from the client are read with the library's frame parser told
not to expect a mask.

Scenarios:
  stream      a binary message in three fragments with a ping between
              them, then one binary frame of 1 MiB; then reports frames
              until the client closes
  close CODE  a close frame with CODE, then waits for the client to go
  text        a text message, then waits for the client to go
  oversize    a binary frame of 1 MiB + 1 byte, then waits for the client
"""
import hashlib
import socket
import sys

from websockets.frames import OP_BINARY, OP_CLOSE, OP_PING, OP_PONG, Close, Frame
from websockets.server import ServerConnection
from websockets.streams import StreamReader

MAX_PAYLOAD = 0x100000


def pattern(n):
    return bytes((i * 7 + i // 256) & 0xFF for i in range(n))


def report(line):
    print(line, flush=True)


class Peer:
    def __init__(self, sock):
        self.sock = sock
        self.connection = ServerConnection()

    def flush(self):
        for data in self.connection.data_to_send():
            if data:
                self.sock.sendall(data)

    def handshake(self):
        while True:
            data = self.sock.recv(65536)
            if not data:
                return False
            self.connection.receive_data(data)
            events = self.connection.events_received()
            if events:
                break
        request = events[0]
        response = self.connection.accept(request)
        self.connection.send_response(response)
        self.flush()
        if response.status_code != 101:
            report("refused %d" % response.status_code)
            return False
        report("request " + request.path)
        return True

    def frames(self):
        """Frames from the client until it closes the connection."""
        reader = StreamReader()
        while True:
            parser = Frame.parse(reader.read_exact, mask=False, max_size=MAX_PAYLOAD)
            while True:
                try:
                    next(parser)
                except StopIteration as done:
                    yield done.value
                    break
                data = self.sock.recv(65536)
                if not data:
                    return
                reader.feed_data(data)

    def report_until_closed(self):
        try:
            for frame in self.frames():
                if frame.opcode == OP_PONG:
                    report("pong " + frame.data.decode("latin-1"))
                elif frame.opcode == OP_CLOSE:
                    report("close %d" % Close.parse(frame.data).code)
                elif frame.opcode != OP_PING:
                    report("frame %d %d %d %s" % (frame.opcode, frame.fin, len(frame.data),
                                                  hashlib.sha1(frame.data).hexdigest()))
        except ConnectionResetError:
            pass
        report("eof")


def play(peer, scenario, argument):
    connection = peer.connection
    if scenario == "stream":
        connection.send_binary(b"Hel", fin=False)
        connection.send_continuation(b"lo, ", fin=False)
        connection.send_ping(b"p1")
        connection.send_continuation(b"world", fin=True)
        connection.send_binary(pattern(MAX_PAYLOAD))
    elif scenario == "close":
        connection.send_close(int(argument), "scenario")
    elif scenario == "text":
        connection.send_text(b"hi")
    elif scenario == "oversize":
        # The library's own limit applies to what it receives, not to this.
        # The tunnel may close as soon as it has read the frame's header,
        # before the rest of the payload is written.
        try:
            peer.sock.sendall(Frame(OP_BINARY, pattern(MAX_PAYLOAD + 1)).serialize(mask=False))
        except (BrokenPipeError, ConnectionResetError):
            report("eof")
            return
    else:
        raise SystemExit("unknown scenario " + scenario)
    peer.flush()
    peer.report_until_closed()


def main():
    scenario = sys.argv[1]
    argument = sys.argv[2] if len(sys.argv) > 2 else ""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)
    report(str(listener.getsockname()[1]))
    sock, _ = listener.accept()
    sock.settimeout(20)
    peer = Peer(sock)
    if peer.handshake():
        play(peer, scenario, argument)
    sock.close()


if __name__ == "__main__":
    main()
