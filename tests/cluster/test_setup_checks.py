"""What connect() and the worker daemon refuse, and in which words, against the real servers."""

import threading

import pytest

from norvale import worker
from norvale.errors import ExecutionError
from norvale.worker.cluster import localservers

PW = localservers.PASSWORD


def connect_or_error(*args, **kwargs):
    """connect()'s error (None when it succeeded); it must not hang."""
    box = {}

    def target():
        previous = worker.get_worker()
        try:
            worker.connect(*args, **kwargs)
            box["error"] = None
        except BaseException as exc:  # noqa: BLE001
            box["error"] = exc
        finally:
            worker.set_worker(previous)

    thread = threading.Thread(target=target, daemon=True)
    thread.start()
    thread.join(10)
    assert not thread.is_alive(), "connect() hung"
    return box["error"]


def test_connect_refuses_each_service_it_cannot_use_naming_it_and_its_cause(rabbit, redis_server, s3, store_dir,
                                                                            tmp_path):
    good = dict(results=redis_server.url, store=store_dir.as_uri())
    closed = localservers.free_port()
    cases = [
        ((f"amqp://u:secret-1@127.0.0.1:{closed}//",), good,
         f"The broker at amqp://u:***@127.0.0.1:{closed}// is unreachable: the connection was refused"),
        ((rabbit.url.replace(PW, "secret-1"),), good,
         f"The broker at amqp://norvale:***@127.0.0.1:{rabbit.port}// refused the user 'norvale': wrong user name"),
        ((rabbit.url[:-1] + "office",), good,
         f"The broker at amqp://norvale:***@127.0.0.1:{rabbit.port}/office has no virtual host 'office'"),
        ((rabbit.url,), dict(good, results=redis_server.url.replace(PW, "secret-1")),
         f"The result store at redis://***@127.0.0.1:{redis_server.port}/0 refused the password"),
        ((rabbit.url,), dict(good, results=f"redis://127.0.0.1:{redis_server.port}/0"),
         f"The result store at redis://127.0.0.1:{redis_server.port}/0 requires a password"),
        ((rabbit.url,), dict(good, results=f"redis://:secret-1@127.0.0.1:{closed}/0"),
         f"The result store at redis://***@127.0.0.1:{closed}/0 is unreachable"),
        ((rabbit.url,), dict(good, store="file:///nonexistent/norvale"),
         "The file store at file:///nonexistent/norvale does not exist"),
        ((rabbit.url,), dict(good, store="s3://no-such-bucket/jobs", store_options=s3.options),
         "The file store at s3://no-such-bucket/jobs does not exist"),
        ((rabbit.url,), dict(good, store="s3://norvale/jobs", store_options={
            **s3.options, "client_kwargs": {"endpoint_url": f"http://127.0.0.1:{closed}", "region_name": "us-east-1"}}),
         "The file store at s3://norvale/jobs is unreachable"),
        ((rabbit.url,), dict(good, result_root=str(tmp_path / "missing")),
         f"result_root {str(tmp_path / 'missing')!r} does not exist"),
    ]
    for args, kwargs, message in cases:
        error = connect_or_error(*args, **kwargs)
        assert isinstance(error, ExecutionError), (message, error)
        assert str(error).startswith(message), (message, str(error))
        assert PW not in str(error) and "secret-1" not in str(error)
    assert not (tmp_path / "missing").exists()


def test_connect_accepts_working_services_and_leaves_nothing_in_the_store(rabbit, redis_server, s3, store_dir):
    assert connect_or_error(rabbit.url, results=redis_server.url, store="s3://norvale/jobs",
                            store_options=s3.options) is None
    assert connect_or_error(rabbit.url, results=redis_server.url, store=store_dir.as_uri()) is None
    assert list(store_dir.iterdir()) == []


def start_daemon(tmp_path, tag, data, env=None, name=None, mode=0o600, text=None):
    """Starts norvale-worker on a worker.json of `data` (or raw `text`); returns (process, file path)."""
    import json
    import os
    import subprocess
    import sys

    path = tmp_path / f"{tag}.json"
    path.write_text(text if text is not None else json.dumps(data))
    path.chmod(mode)
    command = [sys.executable, "-m", "norvale.worker", "--config", str(path), "--name", name or f"w-{tag}",
               "--prefix", "checks"]
    environ = {k: v for k, v in os.environ.items() if not k.startswith("NORVALE_")}
    environ.update(env or {})
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=environ)
    return proc, str(path)


def test_the_daemon_refuses_to_start_on_each_fault_naming_the_file_and_the_key(tmp_path, rabbit, redis_server,
                                                                               store_dir, main_daemon):
    from norvale.worker import standins

    env = {"NORVALE_BROKER_URL": rabbit.url, "NORVALE_RESULTS_URL": redis_server.url,
           "NORVALE_STORE_URL": store_dir.as_uri()}
    moraine = {"programs": {"moraine": standins.command("moraine")}, "licences": {"moraine": 1}}
    closed = localservers.free_port()
    cases = {  # tag: (worker.json data, environment, what the refusal says)
        "typo": ({**moraine, "licences": {"korrro": 1}}, env,
                 ['typo.json: "licences": \'korrro\' is not a known integration']),
        "noprogram": ({**moraine, "licences": {"korro": 1}}, env,
                      ['noprogram.json: "licences" names \'korro\', but "programs" has no command for it']),
        "badprogram": ({"programs": {"moraine": ["/opt/none/moraine"]}, "licences": {"moraine": 1}}, env,
                       ['badprogram.json: "programs": \'moraine\': the program \'/opt/none/moraine\' does not exist']),
        "noscripts": ({"local_scripts_only": True, "licences": {"python": 1}}, env,
                      ['noscripts.json: "licences" names \'python\', but this worker can run no python job']),
        "missingscript": ({"scripts": {"report": "report.py"}, "licences": {"python": 1}}, env,
                          ['missingscript.json: "scripts": \'report\': the script']),
        "brokerpw": (moraine, {**env, "NORVALE_BROKER_URL": rabbit.url.replace(PW, "secret-1")},
                     ["$NORVALE_BROKER_URL: The broker at amqp://norvale:***@", "refused the user 'norvale'"]),
        "redispw": (moraine, {**env, "NORVALE_RESULTS_URL": redis_server.url.replace(PW, "secret-1")},
                    ["$NORVALE_RESULTS_URL: The result store at redis://***@", "refused the password"]),
        "redisgone": (moraine, {**env, "NORVALE_RESULTS_URL": f"redis://127.0.0.1:{closed}/0"},
                      [f"The result store at redis://127.0.0.1:{closed}/0 is unreachable"]),
        "nostore": (moraine, {**env, "NORVALE_STORE_URL": "file:///nonexistent/norvale"},
                    ["$NORVALE_STORE_URL: The file store at file:///nonexistent/norvale does not exist"]),
        "inuse": ({**moraine}, env, ["the worker name 'office-a' is in use by a live worker ("]),
        "nourl": (moraine, {}, ["no broker URL: give it in $NORVALE_BROKER_URL", "nourl.json"]),
    }
    started = {tag: start_daemon(tmp_path, tag, data, environ, name="office-a" if tag == "inuse" else None)
               for tag, (data, environ, _) in cases.items()}
    started["open"] = start_daemon(tmp_path, "open", {**moraine, "broker": rabbit.url}, env, mode=0o644)
    started["broken"] = start_daemon(tmp_path, "broken", None, env, text='{"licences": {"moraine": 1}\n"x": 2}')
    expected = {tag: words for tag, (_, _, words) in cases.items()}
    expected["open"] = ["open.json' holds \"broker\" but other users may read it", "chmod 600"]
    expected["broken"] = ["broken.json' is not valid JSON"]
    for tag, (proc, path) in started.items():
        out, _ = proc.communicate(timeout=60)
        assert proc.returncode == 2, (tag, out)
        assert "node ready" not in out and "Traceback" not in out, (tag, out)
        for words in expected[tag]:
            assert words in out, (tag, words, out)
        assert PW not in out and "secret-1" not in out, (tag, out)


def test_the_reference_examples_set_up_runs_unchanged_on_a_cluster(cluster):
    import io

    from norvale.external.moraine import MoraineAnalysis
    from norvale.worker import standins

    standins.configure_all()  # as the examples begin
    assert worker.get_worker() is cluster
    job = MoraineAnalysis(io.BytesIO(b"slope\n"))
    job.execute(timeout=60)
    worker.set_worker(None)
    embedded = worker.get_worker()
    assert embedded.config.program("moraine") == standins.command("moraine")
