"""Free space and cluster size of a real small drive: a tmpfs of known size
linked into the prefix as drive E:, as the temp-space checks will meet it."""
from helpers import SMALL_DRIVE_SIZE as SIZE, parse_key_values


def test_free_space_of_a_small_drive_and_of_a_folder_not_made_yet(small_drive, wine, programs):
    def ask(path):
        result = wine.run(programs.win("freespace"), [path])
        assert result.code == 0, result.stderr
        return parse_key_values(result.stdout.replace("\r\n", "\n"))

    empty = ask("E:\\")
    assert int(empty["free"]) == SIZE
    assert int(empty["cluster"]) > 0
    assert ask("E:\\SETUP_1\\not\\yet")["free"] == empty["free"]

    (small_drive / "blob.bin").write_bytes(b"\0" * (4 * 1024 * 1024))
    assert int(ask("E:\\")["free"]) == SIZE - 4 * 1024 * 1024
