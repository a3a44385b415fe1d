"""The layer check and CMake's refusal of up-links, each on a wrong tree and a right one."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECKER = os.path.join(ROOT, "scripts", "check-layers.py")
LAYERS = os.path.join(ROOT, "cmake", "layers.txt")
MODULES = os.path.join(ROOT, "cmake", "modules.cmake")
FIXTURES = os.path.join(HERE, "fixtures")


def run_checker(tree):
    return subprocess.run(
        [sys.executable, CHECKER, os.path.join(FIXTURES, tree), "--layers", LAYERS],
        capture_output=True, text=True, timeout=60)


def configure(tree):
    with tempfile.TemporaryDirectory() as build:
        return subprocess.run(
            [os.environ.get("CMAKE_COMMAND", "cmake"), "-S", FIXTURES, "-B", build,
             f"-DQUELLORA_MODULES_CMAKE={MODULES}", f"-DFIXTURE_TREE={tree}"],
            capture_output=True, text=True, timeout=60)


class CheckLayers(unittest.TestCase):
    def test_every_up_and_sideways_use_is_reported(self):
        result = run_checker("wrong")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(sorted(result.stdout.splitlines()), sorted([
            # links: core up to shell, a peer to a peer, a family member up its family
            "src/core/CMakeLists.txt: q_core links to q_shell, looks up: layer 2.0 to 8.0",
            "src/account/CMakeLists.txt: q_account links to q_agents, "
            "looks sideways: layer 6.0 to 6.0",
            "src/core/vault/CMakeLists.txt: q_vault links to q_state, "
            "looks up: layer 2.1 to 2.2",
            # the same three as includes; the shell's folders of one module see each other
            'src/core/clock.h:2: includes "shell/menu.h", looks up: layer 2.0 to 8.0',
            'src/account/pairing.h:2: includes "agents/probe.h", looks sideways: layer 6.0 to 6.0',
            'src/core/vault/box.h:3: includes "core/state/app_state.h", looks up: layer 2.1 to 2.2',
        ]))

    def test_a_tree_that_looks_down_passes(self):
        result = run_checker("right")
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)


class CheckPageLayers(unittest.TestCase):
    def test_every_import_that_does_not_look_down_is_reported(self):
        result = run_checker("page-wrong")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertEqual(sorted(result.stdout.splitlines()), sorted([
            # a view importing the shell (its import spread over lines), a peer importing a
            # peer, a dynamic import up its own layer, the host client importing the store
            'web/src/home-view.ts:4: imports "./shell", looks up: layer 3.1 to 4.0',
            'web/src/agents-view.ts:1: imports "./list-view", looks sideways: layer 3.0 to 3.0',
            'web/src/agents-view.ts:2: imports "./home-view", looks up its layer: layer 3.0 to 3.1',
            'web/src/host.ts:1: imports "./state", looks up: layer 0.0 to 1.0',
            "web/src/extra.ts: has no layer",
        ]))

    def test_a_page_that_looks_down_passes(self):
        result = run_checker("page-right")
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)


class CMakeRefusesUpLinks(unittest.TestCase):
    def test_configuring_a_tree_with_up_links_fails_naming_each(self):
        result = configure("wrong")
        self.assertNotEqual(result.returncode, 0)
        # CMake wraps long messages; compare without the line breaks.
        text = " ".join(result.stderr.split())
        for link in ("q_core (src/core, layer 2.0) links to q_shell (src/shell, layer 8.0)",
                     "q_account (src/account, layer 6.0) links to q_agents (src/agents, layer 6.0)",
                     "q_vault (src/core/vault, layer 2.1) links to q_state (src/core/state, "
                     "layer 2.2)"):
            self.assertIn(link, text)
        self.assertNotIn("q_shell (src/shell, layer 8.0) links", text)

    def test_configuring_a_tree_that_looks_down_succeeds(self):
        result = configure("right")
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
