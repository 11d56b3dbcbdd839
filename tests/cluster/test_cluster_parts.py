"""The cluster's parts that need no server: names, references, the worker file, the command line."""

import json
import subprocess
import sys

import pytest

from norvale.external.external_program import ResultBody
from norvale.worker.cluster import settings
from norvale.worker.cluster.node import load_worker_file
from norvale.worker.cluster.store import REF_KEY, FileStore, decode_content, encode_content


@pytest.mark.parametrize("url, shown", [
    ("amqp://norvale:pw@host:5672/office", "amqp://norvale:***@host:5672/office"),
    ("amqps://u:p%40ss@broker.example:5671//", "amqps://u:***@broker.example:5671//"),
    ("redis://:pw@127.0.0.1:6379/0", "redis://***@127.0.0.1:6379/0"),
    ("rediss://host:6380/0", "rediss://host:6380/0"),
    ("file:///shared/norvale", "file:///shared/norvale"),
])
def test_urls_lose_their_passwords_in_messages(url, shown):
    assert settings.mask_url(url) == shown


@pytest.mark.parametrize("ref", ["../other/0-x", "job.json", "0-x/../../y", "", ".", "..", ".hidden", "a\\b", None, 3])
def test_references_cannot_leave_their_job(tmp_path, ref):
    store = FileStore(tmp_path.as_uri())
    with pytest.raises(ValueError, match="invalid result reference"):
        store.result_path("a" * 32, ref)
    with pytest.raises(ValueError):
        decode_content({"files": [{REF_KEY: ref}]}, lambda name: store.result_path("a" * 32, name))


@pytest.mark.parametrize("job_id", ["../" + "a" * 29, "A" * 32, "a" * 31, "a" * 33, "", None])
def test_job_ids_are_checked(tmp_path, job_id):
    with pytest.raises(ValueError, match="invalid job id"):
        FileStore(tmp_path.as_uri()).job_file(job_id)


def test_bodies_become_references_and_back(tmp_path):
    (tmp_path / "r.bin").write_bytes(b"\x00\x01")
    content = {"output_files": [{"filename": "r.bin", "type": "bin", "body": ResultBody(str(tmp_path / "r.bin"))}],
               "log": "text"}
    encoded = encode_content(content, lambda path: "0-r.bin")
    assert json.loads(json.dumps(encoded)) == {
        "output_files": [{"filename": "r.bin", "type": "bin", "body": {REF_KEY: "0-r.bin"}}], "log": "text"}
    decoded = decode_content(encoded, lambda ref: str(tmp_path / "r.bin"))
    assert decoded["output_files"][0]["body"].read_bytes() == b"\x00\x01"


@pytest.mark.parametrize("data, message", [
    ({}, 'must give "licences"'),
    ({"licences": {}}, 'must give "licences"'),
    ({"licences": {"moraine": 0}}, "licence count of 'moraine' must be a whole number of at least 1, not 0"),
    ({"licences": {"moraine": True}}, "licence count of 'moraine'"),
    ({"licences": {"Bad Name": 1}}, "invalid integration name 'Bad Name'"),
    ({"licences": {"moraine": 1}, "colour": "red"}, "unknown worker configuration members: colour"),
])
def test_worker_file_errors(tmp_path, data, message):
    path = tmp_path / "worker.json"
    path.write_text(json.dumps(data))
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        load_worker_file(str(path))


def test_worker_file_gives_config_and_licences_with_script_paths_beside_it(tmp_path):
    path = tmp_path / "worker.json"
    path.write_text(json.dumps({"licences": {"korro": 2, "python": 1}, "scripts": {"r": "report.py"},
                                "local_scripts_only": True, "programs": {"korro": ["/opt/korro"]}}))
    config, licences = load_worker_file(str(path))
    assert licences == {"korro": 2, "python": 1}
    assert config.scripts == {"r": str(tmp_path / "report.py")} and config.local_scripts_only
    assert config.programs == {"korro": ["/opt/korro"]}
    assert sorted(p.name for p in tmp_path.iterdir()) == ["worker.json"]


def test_plain_import_needs_no_cluster_library():
    code = ("import sys, norvale, norvale.worker, norvale.external.moraine\n"
            "print(sorted(m for m in ('celery', 'kombu', 'redis', 'fsspec', 's3fs') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"


@pytest.mark.parametrize("entry", [["-m", "norvale.worker"], ["-m", "norvale.worker.cluster.daemon"]])
def test_daemon_command_line_errors(tmp_path, entry):
    usage = subprocess.run([sys.executable, *entry, "--broker", "amqp://x"], capture_output=True, text=True)
    assert usage.returncode == 2 and "--results" in usage.stderr
    bad = tmp_path / "worker.json"
    bad.write_text("{}")
    run = subprocess.run([sys.executable, *entry, "--broker", "amqp://u:pw@h//", "--results", "redis://h",
                          "--store", tmp_path.as_uri(), "--config", str(bad)], capture_output=True, text=True)
    assert run.returncode == 2 and 'must give "licences"' in run.stderr and "pw" not in run.stderr


def test_a_delivery_sent_back_goes_back_itself_when_the_broker_refuses_the_copy(tmp_path):
    from unittest import mock

    from celery.exceptions import Reject, Retry

    from norvale.worker.cluster.node import Node
    from norvale.worker.config import WorkerConfig

    node = Node(app=mock.MagicMock(), redis=mock.MagicMock(), store=FileStore(tmp_path.as_uri()),
                config=WorkerConfig(work_root=str(tmp_path)), integration="python", name="w", prefix="p")
    task = mock.MagicMock()
    task.request.kwargs = {"job_id": "a" * 32, "fresh": False}
    task.retry.side_effect = Retry("sent back", None)
    with pytest.raises(Retry):
        node._send_back(task, 3.0, fresh=True)
    assert task.retry.call_args.kwargs["kwargs"] == {"job_id": "a" * 32, "fresh": True}
    assert task.retry.call_args.kwargs["countdown"] == 3.0
    # Celery turns a copy the broker did not take into a rejection that drops the job
    task.retry.side_effect = Reject("connection refused", requeue=False)
    with pytest.raises(Reject) as info:
        node._send_back(task, 0.0)
    assert info.value.requeue is True and "could not be sent back" in str(info.value.reason)


def test_a_node_sends_its_buffered_task_events_once_per_batch_and_plans_again_when_a_plan_was_lost():
    from unittest import mock

    from norvale.worker.cluster import node

    consumer = mock.MagicMock()
    node._batched_task_events()(consumer)
    buffered = consumer.on_send_event_buffered
    clock = mock.patch.object(node.time, "monotonic", return_value=100.0)
    with clock as now:
        for _ in range(5):  # events of several runs, from their threads
            buffered()
        assert consumer.hub.call_soon.call_count == 1
        plan = consumer.hub.call_soon.call_args.args[0]
        plan()  # on the loop's thread: the send is timed there
        delay, send = consumer.hub.call_later.call_args.args
        assert delay == settings.EVENTS_EVERY
        send()
        consumer._flush_events.assert_called_once_with()
        buffered()  # the next event plans the next send
        assert consumer.hub.call_soon.call_count == 2
        # that plan is lost (the loop restarted): a later event plans again, not waiting for good
        now.return_value = 100.5
        buffered()
        assert consumer.hub.call_soon.call_count == 2
        now.return_value = 101.0
        buffered()
        assert consumer.hub.call_soon.call_count == 3


def test_a_client_sends_the_task_sent_events_of_its_jobs_together_and_drops_them_when_the_broker_fails():
    import threading
    from unittest import mock

    from norvale.worker.cluster import client

    worker = client.ClusterWorker.__new__(client.ClusterWorker)
    worker.app = mock.MagicMock()
    worker._events, worker._events_lock, worker._events_due = None, threading.Lock(), False
    timers = []
    with mock.patch.object(client.threading, "Timer", side_effect=lambda delay, fn: timers.append(fn) or mock.Mock()):
        for n in range(3):
            worker._sent_event(f"{n:032x}", "norvale.python", "{}")
        dispatcher = worker.app.events.Dispatcher.return_value
        assert dispatcher.send.call_count == 3 and len(timers) == 1  # one send planned for the three
        assert worker.app.events.Dispatcher.call_args.kwargs["buffer_group"] == ["task"]
        dispatcher.flush.side_effect = ConnectionError("broker gone")
        timers[0]()
        # dropped with their connection; the next job's event connects again and plans a send
        assert worker._events is None and not worker._events_due
        dispatcher.connection.close.assert_called_once_with()
        worker._sent_event("f" * 32, "norvale.python", "{}")
        assert worker.app.events.Dispatcher.call_count == 2 and len(timers) == 2


def test_a_node_tries_its_lost_broker_again_within_seconds_not_half_a_minute():
    import socket
    from unittest import mock

    import kombu
    from kombu.exceptions import OperationalError
    from kombu.utils import functional

    from norvale.worker.cluster import node

    with socket.socket() as s:  # a port nobody listens on
        s.bind(("127.0.0.1", 0))
        url = f"amqp://guest:guest@127.0.0.1:{s.getsockname()[1]}//"
    waits = []
    # as Celery's consumer calls it: (errback, max_retries), the intervals left to the connection
    with mock.patch.object(functional, "sleep"), pytest.raises(OperationalError):
        node._reconnecting_soon(kombu.Connection)(url, connect_timeout=1).ensure_connection(
            lambda exc, interval: waits.append(interval), 8)
    assert waits == [1, 2, 3, 4, 5, 5, 5, 5]
