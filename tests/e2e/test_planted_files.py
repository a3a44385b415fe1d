"""The real host with something other than its own file at the paths it reads and appends: a
FIFO that no one writes, a link to an endless device, a link to a file that is not the host's.
The host must start, answer the page, end on SIGTERM and leave the link's target alone. And a
file-size limit makes a write fail, not end the host; a settings lock that another process
never lets go fails the saves, not the host."""

import fcntl
import os
import resource
import signal
import unittest

from harness import Desktop, WebDriver, host_binary, pid_alive, wait_for


def keep_awake_file(desk):
    return os.path.join(os.path.dirname(desk.config_path()), "keep-awake.json")


def lifecycle_file(desk):
    return os.path.join(desk.env["XDG_STATE_HOME"], "app.quellora.desktop", "logs",
                        "relay-lifecycle.jsonl")


def autostart_file(desk):
    return os.path.join(desk.env["XDG_CONFIG_HOME"], "autostart", "quellora.desktop")


def plant_fifo(path):
    os.mkfifo(path, 0o600)


def plant_zero(path):
    os.symlink("/dev/zero", path)


def lock_held(path):
    """Whether another process holds the flock on `path`."""
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def hold_settings_lock(desk):
    """Another process (a stray `flock`) that holds the settings' lock file until it is ended."""
    lock = desk.config_path() + ".lock"
    os.makedirs(os.path.dirname(lock), exist_ok=True)
    holder = desk._spawn(["flock", "--no-fork", lock, "sleep", "100000"], "flock.log")
    wait_for(lambda: lock_held(lock), what="the lock's holder")
    return holder


class PlantedFiles(unittest.TestCase):
    def test_the_host_starts_answers_and_ends_whatever_sits_at_its_files(self):
        for where in (keep_awake_file, lifecycle_file, autostart_file):
            for plant in (plant_fifo, plant_zero):
                with self.subTest(file=where.__name__, plant=plant.__name__), Desktop() as desk:
                    path = where(desk)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    plant(path)
                    with WebDriver(desk) as wd:
                        answer = wd.call_host("get_bootstrap")
                        self.assertIn("ok", answer, answer)
                        pid = wd.host_pid()
                        os.kill(pid, signal.SIGTERM)
                        wait_for(lambda: not pid_alive(pid), what="the host's end on SIGTERM")

    def test_a_link_at_the_lifecycle_log_is_not_followed(self):
        with Desktop() as desk:
            path = lifecycle_file(desk)
            os.makedirs(os.path.dirname(path))
            victim = os.path.join(desk.root, "not-the-hosts-file")
            with open(victim, "w") as f:
                f.write("mine\n")
            os.symlink(victim, path)
            host = desk.start_host("--background")
            desk.wait_started(host)
            wait_for(lambda: "quellora:diagnostic_write_failed" in desk.read_log("host.log"),
                     what="the refused append")
            with open(victim) as f:
                self.assertEqual(f.read(), "mine\n")
            self.assertTrue(os.path.islink(path))

    def test_a_write_past_the_file_size_limit_fails_and_the_host_lives_on(self):
        with Desktop() as desk:
            path = lifecycle_file(desk)
            os.makedirs(os.path.dirname(path))
            limit = 64 * 1024
            with open(path, "w") as f:
                f.write("x" * (limit + 1) + "\n")  # every append lands past the limit

            def limited():
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            host = desk._spawn([host_binary(), "--background"], "host.log", preexec_fn=limited)
            wait_for(lambda: host.poll() is not None or
                     "quellora:diagnostic_write_failed" in desk.read_log("host.log"),
                     what="the failed append")
            desk.wait_started(host)
            self.assertIsNone(host.poll(), desk.read_log("host.log"))
            self.assertEqual(os.path.getsize(path), limit + 2)


class SettingsLockHeldElsewhere(unittest.TestCase):
    def test_a_first_start_shows_the_window_and_ends_on_sigterm(self):
        with Desktop() as desk:
            hold_settings_lock(desk)
            with WebDriver(desk) as wd:
                # The fresh settings cannot be stored: the page is told so, in time.
                self.assertEqual(wd.call_host("get_bootstrap"),
                                 {"error": "quellora:settings_save_failed"})
                self.assertFalse(os.path.exists(desk.config_path()))
                pid = wd.host_pid()
                wait_for(lambda: desk.main_window(pid), what="the main window")
                os.kill(pid, signal.SIGTERM)
                wait_for(lambda: not pid_alive(pid), what="the host's end on SIGTERM")

    def test_saves_fail_while_it_is_held_and_work_once_it_is_let_go(self):
        with Desktop() as desk:
            with WebDriver(desk) as wd:
                config = wd.call_host("get_bootstrap")["ok"]["config"]
                with open(desk.config_path()) as f:
                    stored = f.read()
                holder = hold_settings_lock(desk)
                self.assertEqual(wd.call_host("save_settings", {"input": {"config": config}}),
                                 {"error": "quellora:settings_save_failed"})
                self.assertEqual(wd.call_host("set_ui_language", {"language": "fr"}),
                                 {"error": "quellora:language_failed"})
                self.assertIn("ok", wd.call_host("get_bootstrap"))
                with open(desk.config_path()) as f:
                    self.assertEqual(f.read(), stored)

                holder.kill()
                holder.wait()
                self.assertIsNone(wd.call_host("set_ui_language", {"language": "fr"})["ok"])
                pid = wd.host_pid()
                os.kill(pid, signal.SIGTERM)
                wait_for(lambda: not pid_alive(pid), what="the host's end on SIGTERM")


if __name__ == "__main__":
    unittest.main()
