"""The real host's view of the user's folders: in a home folder whose path is not valid UTF-8
the settings cannot be saved, which the host says once, and the page's storage stays in the
data folder all the same; the Documents folder it shows is the one the user's folder settings
name, localised or moved."""

import os
import unittest

from harness import Desktop, WebDriver, wait_for

UNSAVABLE = "is not valid UTF-8, so the settings cannot be saved"


class HomeFolderNotUtf8(unittest.TestCase):
    def test_reported_once_and_the_page_storage_stays_in_the_data_folder(self):
        with Desktop() as desk:
            # "\udcff" is the byte 0xff once the environment is encoded for the child.
            home = os.path.join(desk.root, "home-\udcff")
            os.makedirs(home, mode=0o700)
            desk.home = home
            desk.env.update({
                "HOME": home,
                "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                "XDG_STATE_HOME": os.path.join(home, ".local", "state"),
                "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            })
            data = os.path.join(home, ".local", "share", "app.quellora.desktop")

            webkit = os.path.join(data, "webkit")
            host = desk.start_host("--background")
            wait_for(lambda: host.poll() is not None or
                     os.path.isdir(os.path.join(webkit, "data")) or
                     os.path.isdir(os.path.join(webkit, "cache")),
                     what="the page's storage in the data folder")
            self.assertIsNone(host.poll(), desk.read_log("host.log"))
            # Given a path that is not UTF-8, WebKit would store in the working folder.
            self.assertFalse(os.path.exists(os.path.join(home, "WebKitCache")))

            wait_for(lambda: UNSAVABLE in desk.read_log("host.log"), what="the report")
            self.assertEqual(desk.read_log("host.log").count(UNSAVABLE), 1,
                             desk.read_log("host.log"))
            self.assertIn("home folder", desk.read_log("host.log"))
            self.assertFalse(os.path.exists(desk.config_path()))


class DocumentsFolder(unittest.TestCase):
    def test_the_file_access_entry_shows_the_folder_the_user_dirs_file_names(self):
        with Desktop() as desk:
            config = desk.env["XDG_CONFIG_HOME"]
            os.makedirs(config, exist_ok=True)
            for name in ("Documents", "Dokumente"):
                os.makedirs(os.path.join(desk.home, name))
            with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
                f.write('# written by xdg-user-dirs-update\n'
                        'XDG_DESKTOP_DIR="$HOME/Schreibtisch"\n'
                        'XDG_DOCUMENTS_DIR="$HOME/Dokumente"\n')
            with WebDriver(desk) as driver:
                answer = driver.call_host("open_file_access_settings")
                self.assertEqual(answer, {"ok": None})
                wait_for(lambda: desk.opened(), what="the opener to be called")
                self.assertEqual(desk.opened(), [os.path.join(desk.home, "Dokumente")])


if __name__ == "__main__":
    unittest.main()
