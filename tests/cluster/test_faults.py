"""Faults a cluster meets: servers that restart or go away, daemons killed outright, clients that
leave every way there is, jobs nobody serves. Each against the real servers."""

import io
import os
import signal
import subprocess
import sys
import time

import pytest
from kombu import Connection

from norvale import worker
from norvale.errors import ExecutionError
from norvale.external.moraine import MoraineAnalysis
from norvale.worker.cluster import localservers, node, settings

from .conftest import Daemon
from .helpers import Relay, alive, in_thread, read_pid, script_job, wait_for


def counting_script(tmp_path, tag, seconds):
    """A script that records each run of it (one line per run) and its pid, works `seconds` (its
    first run only), then answers; returns (text, runs file, pid file)."""
    runs, pid = tmp_path / f"{tag}.runs", tmp_path / f"{tag}.pid"
    text = (f"import os, time\nopen({str(runs)!r}, 'a').write('run\\n')\n"
            f"open({str(pid)!r}, 'w').write(str(os.getpid()))\n"
            f"first = len(open({str(runs)!r}).read().splitlines()) == 1\n"
            f"print('working', flush=True)\ntime.sleep({seconds} if first else 0)\n"
            "open('out.txt', 'w').write('answer')\n")
    return text, runs, pid


def counting_job(tmp_path, tag, seconds):
    """The counting script as a sent script job; returns (job, runs file, pid file)."""
    text, runs, pid = counting_script(tmp_path, tag, seconds)
    return script_job(text), runs, pid


def run_count(path):
    return len(path.read_text().splitlines()) if path.exists() else 0


@pytest.fixture
def connect_to(rabbit, redis_server):
    previous = worker.get_worker()

    def connect(prefix, store, results=None, **options):
        return worker.connect(rabbit.url, results=results or redis_server.url, store=store, prefix=prefix, **options)

    yield connect
    worker.set_worker(previous)


def test_broker_restart_mid_job_with_two_workers_runs_the_program_once_and_loses_no_waiting_job(
        daemons, connect_to, rabbit, store_dir, tmp_path):
    first = daemons("fence", {"python": 1}, name="w-fence-a", store=store_dir.as_uri())
    second = daemons("fence", {"python": 1}, name="w-fence-b", store=store_dir.as_uri())
    client = connect_to("fence", store_dir.as_uri())
    job, runs, pid_path = counting_job(tmp_path, "fence", seconds=12)
    box = in_thread(job.execute, timeout=120)
    # and a job no worker serves yet: it waits in its queue through the restart
    waiting = MoraineAnalysis(io.BytesIO(b"waits through a broker restart\n"))
    waiting_box = in_thread(waiting.execute, timeout=150)
    program = wait_for(lambda: read_pid(pid_path), what="the program to start")
    wait_for(lambda: client._queue_state("fence.moraine")[0] == 1, what="the waiting job in its queue")
    rabbit.restart()
    daemons("fence", {"moraine": 1}, name="w-fence-c", store=store_dir.as_uri())
    box["thread"].join(100)
    assert "error" not in box, box.get("error")
    assert job.get_output_file("out.txt").getvalue() == "answer"
    assert not alive(program)
    # the delivery the broker handed out again after its restart comes and is dropped, not run
    logs = lambda: first.output() + second.output()  # noqa: E731
    wait_for(lambda: "has ended already" in logs(), limit=30, what="the redelivery to be dropped")
    assert run_count(runs) == 1
    assert "Failed to cancel" not in logs()
    waiting_box["thread"].join(120)
    assert "error" not in waiting_box, waiting_box.get("error")
    assert waiting.get_output_file(".sto") is not None


def test_result_store_restart_mid_job_gives_the_result_and_the_node_serves_on(daemons, connect_to, redis_server,
                                                                              store_dir, tmp_path):
    daemons("rrestart", {"python": 1}, name="w-rrestart", store=store_dir.as_uri())
    connect_to("rrestart", store_dir.as_uri())
    job, runs, pid_path = counting_job(tmp_path, "rrestart", seconds=5)
    box = in_thread(job.execute, timeout=120)
    wait_for(lambda: read_pid(pid_path), what="the program to start")
    redis_server.restart(down_for=2.0)  # every key is lost with it: lease, progress, attempts
    box["thread"].join(100)
    assert "error" not in box, box.get("error")
    assert job.get_output_file("out.txt").getvalue() == "answer" and run_count(runs) == 1
    after, _, _ = counting_job(tmp_path, "rrestart-next", seconds=0)
    after.execute(timeout=60)
    assert after.get_output_file("out.txt").getvalue() == "answer"


def test_a_job_handed_out_while_the_result_store_is_away_runs_as_soon_as_it_is_back(daemons, connect_to, redis_server,
                                                                                  store_dir, tmp_path):
    daemon = daemons("rdown", {"python": 1}, name="w-rdown", store=store_dir.as_uri())
    connect_to("rdown", store_dir.as_uri())
    job, runs, _ = counting_job(tmp_path, "rdown", seconds=0)
    redis_server.stop_node()
    box = in_thread(job.execute, timeout=60)
    # the node is handed the job, cannot take its lease and sends it back to its queue (unless its
    # health check stopped it consuming first: then the job waits in the queue)
    end = time.monotonic() + 3.0
    while "goes back to its queue" not in daemon.output() and time.monotonic() < end:
        time.sleep(0.05)
    redis_server.start()
    back = time.monotonic()
    box["thread"].join(60)
    assert "error" not in box, box.get("error")
    assert time.monotonic() - back < 15  # not held back for Celery's default retry delay (3 min)
    assert job.get_output_file("out.txt").getvalue() == "answer" and run_count(runs) == 1


def test_a_broker_back_while_the_result_store_is_away_runs_each_job_once_and_leaves_no_node_stuck(
        daemons, connect_to, rabbit, redis_server, store_dir, tmp_path):
    # the nodes reconnect to the broker, and are handed their running jobs again, while the
    # result store is down; it comes back without its keys (no lease, no attempt, no record)
    pair = [daemons("overlap", {"python": 2}, name=f"w-overlap-{k}", store=store_dir.as_uri()) for k in "ab"]
    connect_to("overlap", store_dir.as_uri())
    counted = [counting_job(tmp_path, f"overlap-{i}", seconds=4) for i in range(4)]
    box = in_thread(worker.run_all, [job for job, _, _ in counted], timeout=120, max_parallel=4)
    wait_for(lambda: all(read_pid(pid) for _, _, pid in counted), what="the programs to start")
    rabbit.stop_node()
    redis_server.stop_node()
    rabbit.start()
    time.sleep(3.0)
    redis_server.start()
    box["thread"].join(100)
    assert box.get("result") == [None] * 4, box
    assert [run_count(runs) for _, runs, _ in counted] == [1] * 4
    # both nodes take jobs again at once (a node whose consumer was left stuck holds the jobs it
    # was handed until they time out)
    before = [len(d.output()) for d in pair]
    short = [counting_job(tmp_path, f"overlap-next-{i}", seconds=0)[0] for i in range(8)]
    assert worker.run_all(short, timeout=20, max_parallel=8) == [None] * 8
    for daemon, start in zip(pair, before):
        assert "started on" in daemon.output()[start:]
        assert "UnexpectedFrame" not in daemon.output()


def test_a_result_store_that_lost_its_keys_starts_no_job_handed_out_before_while_a_run_may_be_alive(redis_server):
    r = settings.redis_client(redis_server.url)
    take, look = r.register_script(node._TAKE), r.register_script(node._LOOK)
    record_key = settings.record_key("forgot")

    def take_it(job, again, seen=""):
        k = settings.Keys("forgot", job * 32)
        return take(keys=[k.ended, k.cancel, k.fence, k.lease, k.attempts, k.progress, record_key],
                    args=[" w 1", 30000, 60, 3, '{"state": "started", "attempt": ', seen, int(again), 30, 5])

    r.delete(record_key)
    assert take_it("a", again=False)[0] == 3  # a first delivery cannot have a run anywhere
    # a store in its first use cannot tell a loss from a start: a short wait for a job handed
    # out before, long enough for a live run to take its lease back
    assert take_it("b", again=True) == [4, 5]
    seen = look(keys=[record_key], args=[""]).decode()
    assert seen.endswith(" new")
    for key in r.scan_iter("forgot:*"):
        r.delete(key)  # the store loses every key
    # a node that saw the record before knows it for a loss: a whole lease's life
    assert look(keys=[record_key], args=[seen]).decode().endswith(" lost")
    assert take_it("c", again=True) == [4, 30]
    assert take_it("d", again=False)[0] == 3
    r.set(settings.Keys("forgot", "e" * 32).lease, "free")  # freed by its run or its daemon
    assert take_it("e", again=True)[0] == 3
    assert take_it("e", again=True)[0] == 2  # and held now


def test_a_result_store_gone_for_good_fails_the_job_naming_it_and_the_node_stops_consuming(rabbit, store_dir,
                                                                                         tmp_path, connect_to):
    private = localservers.RedisServer()
    daemon = Daemon(str(tmp_path), broker=rabbit.url, results=private.url, store=store_dir.as_uri(),
                    prefix="rgone", licences={"moraine": 1}, name="w-rgone")
    try:
        daemon.wait_ready(1)
        connect_to("rgone", store_dir.as_uri(), results=private.url)
        private.proc.kill()
        private.proc.wait()
        with pytest.raises(ExecutionError) as info:
            MoraineAnalysis(io.BytesIO(b"slope\n")).execute(timeout=3)
        message = str(info.value)
        assert message.startswith("The moraine job could not run: the result store at redis://***@127.0.0.1:")
        assert "is unreachable" in message and localservers.PASSWORD not in message
        wait_for(lambda: "takes no new jobs" in daemon.output(), limit=20, what="the node to stop consuming")
        assert _consumers(rabbit, "rgone.moraine") == 0
        private.start()
        wait_for(lambda: "takes jobs again" in daemon.output(), limit=20, what="the node to consume again")
        wait_for(lambda: _consumers(rabbit, "rgone.moraine") == 1, limit=5, what="the broker to see the consumer")
        job = MoraineAnalysis(io.BytesIO(b"slope\n"))
        job.execute(timeout=60)
        assert job.get_output_file(".sto") is not None
    finally:
        daemon.stop()
        private.stop()


def test_a_file_store_outage_pauses_the_node_until_the_store_is_back(daemons, connect_to, rabbit, s3):
    relay = Relay(s3.port)  # the S3 endpoint as both sides reach it, cut and restored below
    options = dict(s3.options, client_kwargs={"endpoint_url": f"http://127.0.0.1:{relay.port}",
                                              "region_name": "us-east-1"})
    store = f"s3://{s3.bucket}/outage"
    daemon = daemons("s3gone", {"moraine": 1}, name="w-s3gone", store=store, store_options=options)
    connect_to("s3gone", store, store_options=options)
    relay.cut()
    try:
        wait_for(lambda: f"the file store at {store} is unreachable (" in daemon.output(), limit=30,
                 what="the node to say the file store is gone")
        assert "this node takes no new jobs until it is back" in daemon.output()
        wait_for(lambda: _consumers(rabbit, "s3gone.moraine") == 0, limit=5, what="the node to stop consuming")
    finally:
        relay.restore()
    wait_for(lambda: "the file store is reachable again: this node takes jobs again" in daemon.output(), limit=30,
             what="the node to consume again")
    wait_for(lambda: _consumers(rabbit, "s3gone.moraine") == 1, limit=5, what="the broker to see the consumer")
    job = MoraineAnalysis(io.BytesIO(b"slope after the outage\n"))
    job.execute(timeout=60)
    assert job.get_output_file(".sto").getvalue()
    daemon.stop()
    relay.cut()


def _consumers(rabbit, queue):
    with Connection(rabbit.url) as conn:
        return conn.default_channel.queue_declare(queue=queue, passive=True).consumer_count


def test_kill_9_of_a_daemon_ends_its_nodes_and_programs_and_its_name_is_taken_back(daemons, connect_to,
                                                                                     store_dir, tmp_path):
    daemon = daemons("orphan", {"python": 1, "moraine": 1}, name="w-orphan", store=store_dir.as_uri())
    refused = subprocess.run(daemon.proc.args, capture_output=True, text=True, timeout=60, env=daemon.env)
    assert refused.returncode == 2 and "the worker name 'w-orphan' is in use by a live worker" in refused.stderr
    # a node that keeps dying is started again later each time, one log line each
    for _ in range(2):
        node = wait_for(lambda: [p for p in daemon.nodes() if _integration(p) == 'python'], what="the python node")[0]
        os.kill(node, signal.SIGKILL)
        wait_for(lambda: node not in daemon.nodes() and daemon.nodes(), limit=20, what="the node to start again")
    lines = [ln for ln in daemon.output().splitlines() if "the python node stopped" in ln]
    assert [ln.rsplit("again in ", 1)[1] for ln in lines] == ["1 s", "2 s"]
    connect_to("orphan", store_dir.as_uri())
    job, _, pid_path = counting_job(tmp_path, "orphan", seconds=120)
    box = in_thread(job.execute, timeout=120)
    program = wait_for(lambda: read_pid(pid_path), what="the program to start")
    nodes = daemon.nodes()
    daemon.proc.kill()
    daemon.proc.wait()
    wait_for(lambda: not any(alive(p) for p in nodes), limit=5, what="the nodes to end")
    assert not alive(program)
    again = daemons("orphan", {"python": 1, "moraine": 1}, name="w-orphan", store=store_dir.as_uri())
    box["thread"].join(100)
    assert "error" not in box, box.get("error")
    assert job.get_output_file("out.txt").getvalue() == "answer"
    assert "is in use" not in again.output()


def _integration(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\x00")
    except OSError:
        return None
    return args[args.index(b"--integration") + 1].decode() if b"--integration" in args else None


@pytest.mark.parametrize("leave", [SystemExit(3), RuntimeError("callback failed"), KeyboardInterrupt()],
                         ids=["system-exit", "callback-error", "ctrl-c"])
def test_every_way_out_of_execute_stops_the_program_and_removes_the_job(cluster, redis_server, store_dir, tmp_path,
                                                                        leave):
    job, _, pid_path = counting_job(tmp_path, "leave", seconds=120)
    seen = []

    def on_progress(report):
        seen.append(report.job_id)
        if report.state == "running" and read_pid(pid_path):
            raise leave

    cluster.on_progress = on_progress
    try:
        with pytest.raises(type(leave)):
            job.execute(timeout=120)
    finally:
        cluster.on_progress = None
    assert not alive(read_pid(pid_path))
    keys = settings.Keys("t", seen[-1])
    left = [k for k in keys.transient() if cluster.redis.exists(k)]
    assert left == [] and cluster.redis.exists(keys.ended)
    assert not os.path.exists(os.path.join(store_dir, seen[-1]))


def test_progress_callbacks_must_be_callable(rabbit, redis_server, store_dir):
    with pytest.raises(TypeError, match="on_progress must be a function"):
        worker.connect(rabbit.url, results=redis_server.url, store=store_dir.as_uri(), on_progress="print")


def test_a_job_nobody_serves_says_so(connect_to, store_dir):
    connect_to("nobody", store_dir.as_uri(), no_worker_timeout=1.5)
    with pytest.raises(ExecutionError) as early:
        MoraineAnalysis(io.BytesIO(b"slope\n")).execute(timeout=60)
    assert str(early.value) == ("The moraine job was not started: no worker serves moraine jobs "
                                "(the queue nobody.moraine has no consumer)")
    reports = []
    connect_to("nobody", store_dir.as_uri(), on_progress=reports.append)
    with pytest.raises(ExecutionError) as late:
        MoraineAnalysis(io.BytesIO(b"slope\n")).execute(timeout=4)
    assert str(late.value) == ("The moraine job did not finish within 4 seconds and was stopped: "
                               "no worker serves moraine jobs")
    assert reports[-1].describe().endswith("queued, no worker serves moraine jobs")


CLIENT = """
import sys
from norvale import worker
from norvale.core import File
from norvale.external.python import PythonAnalysis
worker.connect(sys.argv[1], results=sys.argv[2], store=sys.argv[3], prefix="t")
job = PythonAnalysis(script=File.from_data(open(sys.argv[4], "rb").read()), output_filenames=["out.txt"])
job.execute(timeout=300)
"""


def test_a_killed_client_leaves_nothing_running_or_stored(main_daemon, rabbit, redis_server, store_dir, tmp_path):
    text, _, pid_path = counting_script(tmp_path, "client", seconds=300)
    script = tmp_path / "script.py"
    script.write_text(text)
    before = set(os.listdir(store_dir))
    client = subprocess.Popen([sys.executable, "-c", CLIENT, rabbit.url, redis_server.url, store_dir.as_uri(),
                               str(script)])
    program = wait_for(lambda: read_pid(pid_path), what="the program to start")
    job_id = (set(os.listdir(store_dir)) - before).pop()
    client.kill()
    client.wait()
    # the node sees the client's sign of life expire, stops the program and removes the job
    wait_for(lambda: not alive(program), limit=60, what="the program to be stopped")
    wait_for(lambda: not os.path.exists(os.path.join(store_dir, job_id)), limit=30, what="the job's store objects")
    keys = settings.Keys("t", job_id)
    store = settings.redis_client(redis_server.url)
    wait_for(lambda: not any(store.exists(k) for k in keys.transient()), limit=30, what="the job's keys to go")
    assert "its client is gone" in main_daemon.output()


def test_a_run_that_loses_its_lease_stops_its_program_and_its_result_is_dropped(cluster, main_daemon, tmp_path):
    job, runs, pid_path = counting_job(tmp_path, "stolen", seconds=60)
    job_ids = []
    cluster.on_progress = lambda report: job_ids.append(report.job_id)
    box = in_thread(job.execute, timeout=6)
    try:
        wait_for(lambda: job_ids, what="the job's first report")
        lease = settings.Keys("t", job_ids[0]).lease
        program = wait_for(lambda: read_pid(pid_path), what="the program to start")
        cluster.redis.set(lease, "999 elsewhere 1", ex=60)  # another run holds the job now
        wait_for(lambda: not alive(program), limit=10, what="the program to be stopped")
        box["thread"].join(30)
    finally:
        cluster.on_progress = None
    assert "its lease was held by another run" in main_daemon.output()
    assert isinstance(box.get("error"), ExecutionError) and "did not finish within 6 seconds" in str(box["error"])


def test_a_broker_gone_past_the_time_out_fails_the_job_naming_it(connect_to, rabbit, store_dir):
    connect_to("bgone", store_dir.as_uri())
    rabbit.stop_node()
    try:
        with pytest.raises(ExecutionError) as info:
            MoraineAnalysis(io.BytesIO(b"slope\n")).execute(timeout=1)
    finally:
        rabbit.start()
    message = str(info.value)
    assert message.startswith("The moraine job could not run: the broker at amqp://norvale:***@127.0.0.1:")
    assert "is unreachable" in message and localservers.PASSWORD not in message
    assert os.listdir(store_dir) == []  # the job file went with the job
