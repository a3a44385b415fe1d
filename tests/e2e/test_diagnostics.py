"""Diagnostics in the real host: the performance sampler writes its files from start-up, and
the page reads the exit report and the feedback facts over the bridge."""

import json
import os
import unittest

from harness import Desktop, WebDriver, wait_for


class DiagnosticsTest(unittest.TestCase):
    def test_the_sampler_writes_a_private_sample_and_the_report_reads_the_lifecycle(self):
        with Desktop() as desk:
            with WebDriver(desk) as wd:
                wd.wait_script("return document.readyState === 'complete'", what="the page")
                logs = os.path.join(desk.env["XDG_STATE_HOME"], "app.quellora.desktop", "logs")
                current = os.path.join(logs, "performance.jsonl")

                def first_sample():
                    try:
                        with open(current) as f:
                            line = f.readline()
                    except FileNotFoundError:
                        return None
                    return json.loads(line) if line.endswith("\n") else None

                sample = wait_for(first_sample, what="the first process sample")
                self.assertEqual(sample["event"], "process_sample")
                self.assertEqual(sample["phase"], "stopped")
                self.assertEqual(sample["desktop_pid"], wd.host_pid())
                self.assertIsNone(sample["relay_pid"])
                self.assertGreater(sample["desktop_rss_bytes"], 0)
                self.assertEqual(os.stat(current).st_mode & 0o777, 0o600)

                answer = wd.call_host("get_exit_diagnostic_report")
                report = answer["ok"]
                self.assertEqual(sorted(report), ["event_count", "limited", "text",
                                                  "unexpected_exits"])
                self.assertTrue(report["text"].startswith("Quellora exit diagnostics v1\n"))
                self.assertIn(" desktop_started\n", report["text"])
                self.assertFalse(report["limited"])

                info = wd.call_host("feedback_request", {"action": "info"})["ok"]
                self.assertIsNone(info["email"])
                self.assertEqual(info["app_version"],
                                 wd.call_host("get_bootstrap")["ok"]["version"])
                self.assertIn("system", info)


if __name__ == "__main__":
    unittest.main()
