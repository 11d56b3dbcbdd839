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
