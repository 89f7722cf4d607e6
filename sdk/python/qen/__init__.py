"""The QEN family's files from Python: databanks (key = value files), interface files (queues
of entries), messages and the status registry, read and written exactly as the family's programs
do, through the SDK's shared library (libqen).

    import qen
    family = qen.Family()                 # the drive prefix of QEN_PREFIX, as qen uses
    settings = family.databank(r"C:\\Sample\\settings.txt")
    settings["Greeting"] = "Good day"
    print(settings.get("Greeting"))       # None when missing
    inbox = family.queue(r"C:\\Sample\\inbox.POF")
    inbox.put("one entry")
    print(inbox.pop())

Texts are str; the files hold the family's code page (Windows-1252), so a character it lacks is
refused (Refused, a ValueError) and nothing is written. A failure of the system raises OSError
naming the file. The interpreter lock is released while a call works on files.
"""

import ctypes
import ctypes.util
import os
from collections.abc import MutableMapping

from . import _location

OK, MISSING, REFUSED, ERROR = 0, 1, 2, 3


class Refused(ValueError):
    """The files cannot hold what was given (a key holding "=", a line break, a character
    outside the code page): nothing was written."""


def _load_library():
    here = os.path.dirname(os.path.abspath(__file__))
    tried = []
    for candidate in (os.environ.get("QEN_LIBRARY"),
                      os.path.normpath(os.path.join(here, _location.LIBRARY)),
                      ctypes.util.find_library("qen")):
        if not candidate:
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate}: {error}")
    raise ImportError("the qen library (libqen) cannot be loaded; tried: " + "; ".join(tried))


_lib = _load_library()
_text = ctypes.c_char_p
_out = ctypes.POINTER(ctypes.c_void_p)
for _name, _args in {
        "qen_open": [_text], "qen_close": [ctypes.c_void_p],
        "qen_query": [ctypes.c_void_p, _text, _text, _out],
        "qen_set": [ctypes.c_void_p, _text, _text, _text],
        "qen_remove_entry": [ctypes.c_void_p, _text, _text],
        "qen_list": [ctypes.c_void_p, _text, _out],
        "qen_write_entry": [ctypes.c_void_p, _text, _text],
        "qen_read_top_entry": [ctypes.c_void_p, _text, _out],
        "qen_delete_top_entry": [ctypes.c_void_p, _text],
        "qen_count_entries": [ctypes.c_void_p, _text, ctypes.POINTER(ctypes.c_long)],
        "qen_send_message": [ctypes.c_void_p, _text, _text, _text],
        "qen_receive_message": [ctypes.c_void_p, _text, ctypes.c_int, _out],
        "qen_send_reply": [ctypes.c_void_p, _text],
        "qen_register": [ctypes.c_void_p, _text],
        "qen_unregister": [ctypes.c_void_p, _text],
        "qen_is_running": [ctypes.c_void_p, _text],
        "qen_errmsg": [ctypes.c_void_p], "qen_free": [ctypes.c_void_p],
        "qen_version": []}.items():
    _function = getattr(_lib, _name)
    _function.argtypes = _args
    _function.restype = ctypes.c_int
_lib.qen_open.restype = ctypes.c_void_p
_lib.qen_close.restype = None
_lib.qen_free.restype = None
_lib.qen_errmsg.restype = ctypes.c_char_p
_lib.qen_version.restype = ctypes.c_char_p

__version__ = _lib.qen_version().decode("ascii")


def _encode(text, what):
    if not isinstance(text, str):
        raise TypeError(f"{what} must be str, not {type(text).__name__}")
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError as error:  # a lone surrogate
        raise Refused(f"{what} is not a text that can be stored: {error}") from None


def _take(pointer):
    """A text handed out by the library, as str; the library's memory is freed."""
    try:
        return ctypes.string_at(pointer.value).decode("utf-8")
    finally:
        _lib.qen_free(pointer)


class Family:
    """One set of the family's drives (on Linux a drive prefix whose drive_c is drive C:).
    prefix None: the prefix of the environment, as the family's programs use it. Use one
    Family from one thread at a time; close() it (or use it in a with block) when done."""

    def __init__(self, prefix=None):
        self._handle = _lib.qen_open(None if prefix is None else _encode(os.fspath(prefix),
                                                                          "prefix"))
        if not self._handle:
            raise OSError(f"the family's drives cannot be opened (prefix {prefix!r})")

    def close(self):
        if self._handle:
            _lib.qen_close(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _call(self, function, *args):
        """Runs one call: its status when OK or MISSING; raises for the others."""
        if not self._handle:
            raise ValueError("the family is closed")
        status = function(self._handle, *args)
        if status in (OK, MISSING):
            return status
        message = (_lib.qen_errmsg(self._handle) or b"").decode("utf-8", "replace")
        if status == REFUSED:
            raise Refused(message)
        raise OSError(message)

    def databank(self, name):
        return Databank(self, name)

    def queue(self, name):
        return Queue(self, name)

    def send(self, target, text, source=None):
        """Sends a one-line message to a computer's application (through the function server)."""
        self._call(_lib.qen_send_message, None if source is None else _encode(source, "source"),
                   _encode(target, "target"), _encode(text, "text"))

    def receive(self, app, app_type=0):
        """The next message for an application from its interface file, or None."""
        out = ctypes.c_void_p()
        if self._call(_lib.qen_receive_message, _encode(app, "app"), app_type,
                      ctypes.byref(out)) == MISSING:
            return None
        return _take(out)

    def reply(self, text):
        """Answers the message received last."""
        self._call(_lib.qen_send_reply, _encode(text, "text"))

    def register(self, app):
        self._call(_lib.qen_register, _encode(app, "app"))

    def unregister(self, app):
        self._call(_lib.qen_unregister, _encode(app, "app"))

    def is_running(self, app):
        return self._call(_lib.qen_is_running, _encode(app, "app")) == OK


class Databank(MutableMapping):
    """A databank as a mapping: keys are matched ignoring letter case, their first entry counts;
    iteration gives the keys in file order. A blank value is no value: setting one removes the
    key."""

    def __init__(self, family, name):
        self._family = family
        self._name = _encode(name, "name")
        self.name = name

    def get(self, key, default=None):
        out = ctypes.c_void_p()
        if self._family._call(_lib.qen_query, self._name, _encode(key, "key"),
                              ctypes.byref(out)) == MISSING:
            return default
        return _take(out)

    def __getitem__(self, key):
        missing = object()
        value = self.get(key, missing)
        if value is missing:
            raise KeyError(key)
        return value

    def __setitem__(self, key, value):
        self._family._call(_lib.qen_set, self._name, _encode(key, "key"), _encode(value, "value"))

    def __delitem__(self, key):
        if key not in self:
            raise KeyError(key)
        self._family._call(_lib.qen_remove_entry, self._name, _encode(key, "key"))

    def __contains__(self, key):
        return isinstance(key, str) and self.get(key) is not None

    def exists(self):
        """Whether the databank's file is there: a missing key and a missing databank both read as
        None, and this tells them apart."""
        out = ctypes.c_void_p()
        if self._family._call(_lib.qen_list, self._name, ctypes.byref(out)) == MISSING:
            return False
        _take(out)
        return True

    def _entries(self):
        out = ctypes.c_void_p()
        if self._family._call(_lib.qen_list, self._name, ctypes.byref(out)) == MISSING:
            return []
        lines = _take(out).split("\n")[:-1]
        return [tuple(line.split("=", 1)) for line in lines]

    def _keys(self):
        # The first entry of a key counts; letter case does not tell keys apart.
        seen, keys = set(), []
        for key, value in self._entries():
            if key.upper() not in seen:
                seen.add(key.upper())
                if value:
                    keys.append(key)
        return keys

    def __iter__(self):
        return iter(self._keys())

    def __len__(self):
        return len(self._keys())

    def __repr__(self):
        return f"<qen.Databank {self.name!r}>"


class Queue:
    """An interface file: a queue of entries, each a text of one or more lines."""

    def __init__(self, family, name):
        self._family = family
        self._name = _encode(name, "name")
        self.name = name

    def put(self, text):
        self._family._call(_lib.qen_write_entry, self._name, _encode(text, "text"))

    def peek(self):
        """The top entry's text (its lines ending in CR LF), or None when the queue is empty."""
        out = ctypes.c_void_p()
        if self._family._call(_lib.qen_read_top_entry, self._name, ctypes.byref(out)) == MISSING:
            return None
        return _take(out)

    def pop(self):
        """Takes the top entry out and gives its text; IndexError when the queue is empty."""
        text = self.peek()
        if text is None:
            raise IndexError("pop from an empty queue")
        self._family._call(_lib.qen_delete_top_entry, self._name)
        return text

    def __len__(self):
        count = ctypes.c_long()
        self._family._call(_lib.qen_count_entries, self._name, ctypes.byref(count))
        return count.value

    def __repr__(self):
        return f"<qen.Queue {self.name!r}>"
