"""Forwards TCP connections from 127.0.0.1:LISTEN_PORT to TARGET_HOST:PORT,
byte for byte (TLS passes through untouched), until stopped. Writes READY_FILE
once it listens. For a program whose service address is fixed at build time.
Usage: tcp_forward.py LISTEN_PORT TARGET_HOST TARGET_PORT READY_FILE"""
import asyncio
import sys


async def pipe(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    finally:
        writer.close()


async def main():
    listen_port, host, port, ready = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4]

    async def handle(reader, writer):
        try:
            upstream_reader, upstream_writer = await asyncio.open_connection(host, port)
        except OSError:
            writer.close()
            return
        await asyncio.gather(pipe(reader, upstream_writer), pipe(upstream_reader, writer))

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port)
    with open(ready, "w") as f:
        f.write("ready\n")
    async with server:
        await server.serve_forever()


asyncio.run(main())
