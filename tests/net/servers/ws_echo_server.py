"""WebSocket test server built on the websockets library (run with /usr/bin/python3).

usage: ws_echo_server.py PORT [CERT KEY]   (listens on 127.0.0.1, TLS when CERT is given)

Text messages are commands, anything else is echoed:
  "path"                 answers the request path
  "binary:N"             answers with N binary bytes (0, 1, 2, ... mod 256)
  "close:CODE:REASON"    closes with that code and reason
Binary messages are echoed as binary.
"""
import asyncio
import ssl
import sys

import websockets


async def handle(ws, path):
    async for message in ws:
        if isinstance(message, bytes):
            await ws.send(message)
        elif message == "path":
            await ws.send(path)
        elif message.startswith("binary:"):
            size = int(message[7:])
            await ws.send(bytes(i % 256 for i in range(size)))
        elif message.startswith("close:"):
            _, code, reason = message.split(":", 2)
            await ws.close(int(code), reason)
            return
        else:
            await ws.send(message)


async def main():
    port = int(sys.argv[1])
    context = None
    if len(sys.argv) > 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
    async with websockets.serve(handle, "127.0.0.1", port, ssl=context, max_size=None):
        await asyncio.Future()


asyncio.run(main())
