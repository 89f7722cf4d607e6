#!/usr/bin/env python3
"""A family program in a few lines of Python: it reads its greeting from its settings databank,
registers as running, takes the next message from its interface file and answers it.

    answer_one.py [SETTINGS]    (default C:\\Sample\\settings.txt; the drive prefix is the
                                 family's, from QEN_PREFIX)
"""
import sys

import qen

APP = "Sample"


def main():
    settings = sys.argv[1] if len(sys.argv) > 1 else r"C:\Sample\settings.txt"
    with qen.Family() as family:
        print("qen", qen.__version__)
        greeting = family.databank(settings).get("Greeting", "Hello")
        family.register(APP)
        try:
            message = family.receive(APP)
            if message is None:
                print("no message waiting")
            else:
                reply = f"{greeting}, {message}"
                family.reply(reply)
                print(f'answered "{message}" with "{reply}"')
        finally:
            family.unregister(APP)


if __name__ == "__main__":
    main()
