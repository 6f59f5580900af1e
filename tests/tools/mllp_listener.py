#!/usr/bin/env python3
"""A loopback MLLP listener for the tests: the hospital's HL7 v2 receiver. Each message it receives
is parsed with python-hl7 (independent of the program), kept as DIR/<n>.hl7, and answered as the
script says, one word per message in turn (the last word repeats):
  AA, AE, AR   an acknowledgement with that code (python-hl7's create_ack), AE and AR with an ERR text
  wrong        an AA for another message's control ID
  drop         the connection is closed without an answer
  endless      an answer that never ends (until the sender hangs up, or 64 MiB)
A message python-hl7 cannot parse is answered AR. The listener writes its port to PORT_FILE once it
listens, and stops by itself after --lifetime seconds."""
import argparse
import asyncio
import os
import sys

import hl7

START, END = b"\x0b", b"\x1c\r"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--script", default="AA")
    parser.add_argument("--lifetime", type=float, default=120)
    args = parser.parse_args()
    script = args.script.split(",")
    count = {"n": 0}

    async def handle(reader, writer):
        buffer = b""
        try:
            while True:
                chunk = await reader.read(65536)
                if not chunk:
                    break
                buffer += chunk
                while END in buffer:
                    frame, buffer = buffer.split(END, 1)
                    raw = frame[frame.find(START) + 1:].decode("utf-8")
                    n = count["n"]
                    count["n"] += 1
                    word = script[min(n, len(script) - 1)]
                    with open(os.path.join(args.log, "%03d.hl7" % n), "w", encoding="utf-8") as f:
                        f.write(raw)
                    try:
                        message = hl7.parse(raw)
                    except Exception:
                        message = None
                        word = "AR"
                    if word == "drop":
                        writer.close()
                        return
                    if word == "endless":
                        junk = b"MSH|" + b"x" * 65535
                        for _ in range(1024):
                            writer.write(junk)
                            await writer.drain()
                        writer.close()
                        return
                    if message is None:
                        ack = "MSH|^~\\&|RIS|GEN|||20270101||ACK|NAK1|P|2.5.1\rMSA|AR|\rERR||||E||||unreadable message"
                    elif word == "wrong":
                        ack = str(message.create_ack("AA", message_id="ACK%d" % n, application="RIS", facility="GEN"))
                        ack = ack.replace("MSA|AA|" + str(message.segment("MSH")[10]), "MSA|AA|SOMEONE-ELSE")
                    else:
                        ack = str(message.create_ack(word, message_id="ACK%d" % n, application="RIS", facility="GEN"))
                        if word != "AA":
                            ack += "\rERR||PID^1^3|204^Unknown key identifier^HL70357|E||||Patient not known here"
                    writer.write(START + ack.encode("utf-8") + END)
                    await writer.drain()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()

    async def serve():
        server = await asyncio.start_server(handle, "127.0.0.1", 0)
        port = server.sockets[0].getsockname()[1]
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        os.replace(args.port_file + ".tmp", args.port_file)
        async with server:
            await asyncio.sleep(args.lifetime)

    asyncio.run(serve())


if __name__ == "__main__":
    sys.exit(main())
