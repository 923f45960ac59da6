"""A WebSocket echo server for the framing tests.

Listens on a free loopback port, prints the port on one line once it accepts
connections, and sends every message back as it came (text as text, binary
as binary). Pings are answered and close frames returned by the library.
"""
import asyncio
import sys

import websockets


async def echo(connection):
    async for message in connection:
        await connection.send(message)


async def main():
    async with websockets.serve(echo, "127.0.0.1", 0, compression=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
