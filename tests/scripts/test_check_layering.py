#!/usr/bin/env python3
"""The include rules of scripts/check-layering, each case on a small source tree of its own."""
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layering")


def load_checker():
    loader = importlib.machinery.SourceFileLoader("check_layering", SCRIPT)
    spec = importlib.util.spec_from_loader("check_layering", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


layering = load_checker()


def problems_of(files):
    """The check's findings over a tree holding `files` (path below velmora/ -> text) and every listed module."""
    with tempfile.TemporaryDirectory() as root:
        listed = {m + ".h": "" for m in list(layering.FILES) + list(layering.EXCEPTIONS)}
        for rel, text in {**listed, **files}.items():
            path = os.path.join(root, "velmora", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return layering.check(root)


def including(target):
    return f'#include "velmora/{target}"\n'


class IncludeRules(unittest.TestCase):
    def test_includes_between_ranks(self):
        # (file, include, refused)
        cases = [
            # The validators read the ledger through their port, never through the services.
            ("validation/transaction/TokenTxValidator.cpp", "service/state/TokenStateService.h", True),
            ("validation/block/MainBlockValidator.cpp", "component/core/StatePool.h", True),
            ("validation/block/MainBlockValidator.cpp", "validation/ValidationPorts.h", False),
            # The services run the validators and stand on the state working set.
            ("service/block/MainBlockService.cpp", "validation/block/MainBlockValidator.h", False),
            ("service/state/StateService.h", "component/core/StatePool.h", False),
            ("service/block/BlockManager.cpp", "component/sync/VelmoraSynchronizer.h", True),
            # component/core sits below the services, its two upper files above them.
            ("component/core/StatePool.cpp", "service/state/StateManager.h", True),
            ("component/core/MempoolJanitor.cpp", "service/transaction/VelmoraTxManager.h", False),
            ("component/core/DBChecker.cpp", "service/block/BlockManager.h", False),
            ("component/core/DBChecker.cpp", "validation/block/MainBlockValidator.h", False),
            ("component/sync/VelmoraSynchronizer.cpp", "component/core/DBChecker.h", False),
            ("service/transaction/VelmoraTxManager.cpp", "component/core/MempoolJanitor.h", True),
            # The key service ranks with the keys, below the node key holder and above the seed phrases.
            ("component/core/NodeKeyHolder.h", "service/CryptoService.h", False),
            ("component/core/NodeKeyHolder.h", "service/state/StateManager.h", True),
            ("service/CryptoService.h", "validation/SeedPhraseValidator.h", False),
            ("service/CryptoService.h", "service/state/StateManager.h", True),
            ("component/seed/SeedCalculator.h", "service/CryptoService.h", True),
            # Inside one entry any subfolder may include any other.
            ("service/transaction/VelmoraTxManager.cpp", "service/state/StateManager.h", False),
            ("component/consensus/PendingBlockHandler.cpp", "component/sync/VelmoraSynchronizer.h", False),
            # The message conversions see the records above util/; other helpers do not.
            ("util/MessageUtil.cpp", "entity/block/MainBlock.h", False),
            ("util/TxUtil.cpp", "entity/transaction/Transaction.h", False),
            ("util/TxUtil.cpp", "model/message/BlockMessage.h", True),
            ("util/HashUtils.cpp", "entity/block/MainBlock.h", True),
        ]
        for source, target, refused in cases:
            with self.subTest(source=source, target=target):
                found = problems_of({source: including(target)})
                self.assertEqual(bool(found), refused, found)
                if refused:
                    self.assertIn(f"includes velmora/{target}", found[0])

    def test_listed_files_must_exist(self):
        for module in ("component/core/MempoolJanitor", "util/MessageUtil"):
            with self.subTest(module=module):
                with tempfile.TemporaryDirectory() as root:
                    listed = [m for m in list(layering.FILES) + list(layering.EXCEPTIONS) if m != module]
                    for m in listed:
                        path = os.path.join(root, "velmora", m + ".h")
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        open(path, "w", encoding="utf-8").close()
                    found = layering.check(root)
                self.assertEqual(len(found), 1, found)
                self.assertIn(f"for {module}, which no longer exists", found[0])

    def test_every_per_file_entry_quotes_its_layout_line(self):
        for module, entry in {**layering.FILES, **layering.EXCEPTIONS}.items():
            with self.subTest(module=module):
                self.assertRegex(entry[1], r'^the layout puts "[^"]+"')

    def test_folder_without_rank_and_database_client(self):
        cases = [
            ("nowhere/Thing.cpp", "", "folder nowhere/ has no rank"),
            ("service/state/StateManager.cpp", "#include <soci/soci.h>\n", "<soci/soci.h> outside the sources"),
            ("repo/StateRepo.h", "#include <soci/soci.h>\n", "<soci/soci.h> outside the sources"),
        ]
        for source, text, message in cases:
            with self.subTest(source=source):
                found = problems_of({source: text})
                self.assertEqual(len(found), 1, found)
                self.assertIn(message, found[0])
        self.assertEqual(problems_of({"repo/StateRepo.cpp": "#include <soci/soci.h>\n"}), [])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
