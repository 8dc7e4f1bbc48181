#!/usr/bin/python3
"""A second-screen WebSocket client for tests, on the python3-websockets
library (an implementation of RFC 6455 that shares nothing with ours).

It takes one command per line on standard input and answers each with one
line on standard output; byte strings travel in hex:

  open URL [ORIGIN]      -> "open SUBPROTOCOL" or "refused STATUS" / "error TEXT"
                            (offers the subprotocol "trelk")
  text HEX               -> "ok": one text message
  frames OP:FIN:HEX ...  -> "ok": raw frames, e.g. a text message in pieces
                            that split one UTF-8 character (1:0:61e282 0:1:ac)
  ping HEX               -> "pong" once the answer came
  pings N                -> "pongs LONGEST MEDIAN": N pings one after the other,
                            each sent once the last was answered; the longest
                            and the median wait for a pong, in microseconds
  recv                   -> "recv HEX" for the next message, "closed CODE" when
                            the server closed, "timeout" after 10 s
  close CODE             -> "closed CODE" with the code the server answered
  quit                   -> ends

Every wait has a deadline of 10 s, so a server that never answers ends in
one "timeout" line, never a hang.
"""
import asyncio
import sys
import time

import websockets
import websockets.exceptions
from websockets.frames import Opcode

DEADLINE = 10


async def readline():
    return await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


async def main():
    ws = None
    while True:
        line = await readline()
        if not line:
            break
        words = line.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        try:
            if op == "open":
                headers = {"Origin": args[1]} if len(args) > 1 else None
                try:
                    ws = await asyncio.wait_for(
                        websockets.connect(args[0], subprotocols=["trelk"], extra_headers=headers,
                                           max_size=None, ping_interval=None),
                        DEADLINE)
                    say("open " + str(ws.subprotocol))
                except websockets.exceptions.InvalidStatusCode as e:
                    say("refused %d" % e.status_code)
                except Exception as e:  # noqa: BLE001 - reported to the test
                    say("error " + type(e).__name__)
            elif op == "text":
                await asyncio.wait_for(ws.send(bytes.fromhex(args[0] if args else "").decode("utf-8")), DEADLINE)
                say("ok")
            elif op == "frames":
                for spec in args:
                    code, fin, data = spec.split(":")
                    await ws.write_frame(fin == "1", Opcode(int(code)), bytes.fromhex(data))
                say("ok")
            elif op == "ping":
                waiter = await ws.ping(bytes.fromhex(args[0] if args else ""))
                await asyncio.wait_for(waiter, DEADLINE)
                say("pong")
            elif op == "pings":
                waits = []
                for i in range(int(args[0])):
                    begun = time.monotonic()
                    waiter = await ws.ping(b"%d" % i)
                    await asyncio.wait_for(waiter, DEADLINE)
                    waits.append(int((time.monotonic() - begun) * 1e6))
                waits.sort()
                say("pongs %d %d" % (waits[-1], waits[len(waits) // 2]))
            elif op == "recv":
                try:
                    message = await asyncio.wait_for(ws.recv(), DEADLINE)
                    if isinstance(message, str):
                        message = message.encode("utf-8")
                    say("recv " + message.hex())
                except websockets.exceptions.ConnectionClosed as e:
                    say("closed %d" % (e.rcvd.code if e.rcvd else 1006))
                except asyncio.TimeoutError:
                    say("timeout")
            elif op == "close":
                await asyncio.wait_for(ws.close(int(args[0]) if args else 1000), DEADLINE)
                say("closed %d" % (ws.close_rcvd.code if ws.close_rcvd else 1006))
            elif op == "quit":
                break
            else:
                say("error unknown command")
        except asyncio.TimeoutError:
            say("timeout")
        except Exception as e:  # noqa: BLE001 - reported to the test
            say("error " + type(e).__name__ + " " + str(e).replace("\n", " "))


asyncio.run(main())
