"""The Python package against the installed shared library, over a fresh drive prefix."""
import pytest

import qen

BANK = r"C:\fam\settings.txt"
QUEUE = r"C:\fam\inbox.POF"


@pytest.fixture
def family(tmp_path):
    (tmp_path / "drive_c" / "fam").mkdir(parents=True)
    (tmp_path / "drive_c" / "fam" / "settings.txt").write_bytes(b"Colour=blue\r\nName=Ann\r\n")
    with qen.Family(tmp_path) as f:
        yield f


def bank_bytes(family_prefix):
    return (family_prefix / "drive_c" / "fam" / "settings.txt").read_bytes()


def test_version_is_the_librarys():
    parts = qen.__version__.split(".")
    assert len(parts) == 3 and all(p.isdigit() for p in parts)


def test_a_databank_is_a_mapping(family, tmp_path):
    db = family.databank(BANK)
    assert db["colour"] == "blue"
    assert db.get("Size") is None
    assert "NAME" in db and "Size" not in db
    with pytest.raises(KeyError):
        db["Size"]
    db["Size"] = "large"
    db["Café"] = "5 €"
    assert list(db) == ["Colour", "Name", "Size", "Café"]
    assert len(db) == 4
    assert b"Caf\xe9=5 \x80\r\n" in bank_bytes(tmp_path)
    del db["Name"]
    assert "Name" not in db
    with pytest.raises(KeyError):
        del db["Name"]
    assert family.databank(r"C:\fam\none.txt").get("Colour") is None
    assert list(family.databank(r"C:\fam\none.txt")) == []


@pytest.mark.parametrize("key, value, why", [
    ("a=b", "x", "holds \"=\""),
    (" ", "x", "blank key"),
    ("a\nb", "x", "line break"),
    ("Colour", "red\r\nEvil=1", "line break"),
    ("Colour", "\u03a9", "code page"),
])
def test_what_the_files_cannot_hold_is_refused_and_nothing_written(family, tmp_path, key, value,
                                                                    why):
    before = bank_bytes(tmp_path)
    with pytest.raises(qen.Refused, match=why) as refused:
        family.databank(BANK)[key] = value
    assert isinstance(refused.value, ValueError)
    assert bank_bytes(tmp_path) == before


@pytest.mark.parametrize("content, key, value, exists", [
    (None, "Colour", None, False),                      # no databank
    (b"Colour=blue\r\n", "Size", None, True),           # no key
    (b"Colour=blue\r\nEmpty=\r\n", "Empty", None, True),  # an empty value is no value
    (b"Colour=blue\r\n", "colour", "blue", True),        # letter case does not count
])
def test_a_missing_databank_is_told_from_a_missing_key(family, tmp_path, content, key, value,
                                                      exists):
    bank = tmp_path / "drive_c" / "fam" / "settings.txt"
    if content is None:
        bank.unlink()
    else:
        bank.write_bytes(content)
    db = family.databank(BANK)
    assert db.get(key) == value
    assert db.exists() == exists


def test_a_blank_entry_is_refused(family):
    with pytest.raises(qen.Refused, match="blank"):
        family.queue(QUEUE).put("  ")
    assert len(family.queue(QUEUE)) == 0


def test_a_failure_of_the_system_is_an_oserror_naming_the_file(family, tmp_path):
    (tmp_path / "drive_c" / "fam" / "folder").mkdir()
    with pytest.raises(OSError, match=str(tmp_path / "drive_c" / "fam" / "folder")):
        family.databank(r"C:\fam\folder")["k"] = "v"
    with pytest.raises(TypeError):
        family.databank(BANK)["k"] = 5


def test_a_queue_puts_peeks_and_pops_in_order(family):
    inbox = family.queue(QUEUE)
    assert len(inbox) == 0 and inbox.peek() is None
    inbox.put("first")
    inbox.put("second")
    assert len(inbox) == 2
    assert inbox.peek() == "first\r\n"
    assert inbox.pop() == "first\r\n"
    assert inbox.pop() == "second\r\n"
    with pytest.raises(IndexError):
        inbox.pop()


def test_a_message_is_received_and_answered(family):
    root = family.databank(r"C:\FileLoc")
    root["QENC PO Input"] = r"C:\fam\server.POF"
    root["Sample interface"] = QUEUE
    assert family.receive("Sample") is None
    family.queue(QUEUE).put("SET SOURCE = 10.0.0.7\r\nhow are you?")
    assert family.receive("Sample") == "how are you?"
    family.reply("fine")
    assert "SENDTO [10.0.0.7] fine" in family.queue(r"C:\fam\server.POF").pop()


def test_the_registry_tells_who_runs(family):
    assert not family.is_running("Sample")
    family.register("Sample")
    assert family.is_running("Sample")
    family.unregister("Sample")
    assert not family.is_running("Sample")
