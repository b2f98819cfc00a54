"""The pools that hand a study's points to workers: local processes, or the
workers of a Dask cluster. Both run worker.execute_point and are used through
the methods of Pool."""

from __future__ import annotations

import abc
import concurrent.futures
import concurrent.futures.process
import logging
import multiprocessing
import os
import time
from typing import TYPE_CHECKING, Any, Callable, Iterable

from .worker import call_local, init_local_worker

if TYPE_CHECKING:
    import distributed

# A task handed to a pool: a concurrent.futures.Future or a distributed.Future.
Future = Any


class PoolLost(Exception):
    """The pool cannot run points any more.

    Its scheduler is gone, it has had no worker for too long, or its worker
    processes died.
    """


class Pool(abc.ABC):
    """What a study asks of the pool that runs its points.

    Attributes
    ----------
    detach : bool
        Whether the programs run in a session of their own (away from the
        terminal's Ctrl-C).
    where : str
        Where the points run, in words.
    """

    detach: bool
    where: str

    @property
    @abc.abstractmethod
    def slots(self) -> int:
        """The points that run at once."""

    @abc.abstractmethod
    def submit(self, fn: Callable[..., Any], *args: Any) -> Future:
        """Hand a task to a worker.

        Parameters
        ----------
        fn : callable
            The task (worker.execute_point).
        *args
            Its arguments.

        Returns
        -------
        Future
            The task.

        Raises
        ------
        PoolLost
            The pool cannot run tasks any more.
        """

    @abc.abstractmethod
    def check(self) -> None:
        """Raise PoolLost when the workers cannot take points any more."""

    @abc.abstractmethod
    def wait(self, futures: Iterable[Future], timeout: float) -> set[Future]:
        """Wait for a task to end.

        Parameters
        ----------
        futures : iterable of Future
            The tasks.
        timeout : float
            The longest wait, in seconds.

        Returns
        -------
        set of Future
            The tasks done (none when the time ran out).
        """

    @abc.abstractmethod
    def cancel_waiting(self, futures: Iterable[Future]) -> set[Future]:
        """Cancel the tasks no worker runs yet.

        Parameters
        ----------
        futures : iterable of Future
            The tasks.

        Returns
        -------
        set of Future
            Those cancelled.
        """

    @abc.abstractmethod
    def cancel(self, futures: Iterable[Future]) -> None:
        """Cancel tasks; those running finish, unwaited for.

        Parameters
        ----------
        futures : iterable of Future
            The tasks.
        """

    @abc.abstractmethod
    def result(self, future: Future) -> Any:
        """The result of a task done.

        Parameters
        ----------
        future : Future
            The task.

        Returns
        -------
        object
            What the task returned.

        Raises
        ------
        PoolLost
            The pool lost the task (its scheduler went away).
        """

    @abc.abstractmethod
    def abort(self) -> None:
        """End the running tasks now (where the pool can)."""

    @abc.abstractmethod
    def close(self) -> None:
        """Release the workers (the pool is not used again)."""


class LocalPool(Pool):
    """Worker processes on this machine.

    Parameters
    ----------
    workers : int, optional
        The processes (default: one per core).
    """

    detach = True

    def __init__(self, workers: int | None = None) -> None:
        self.workers = workers or os.cpu_count() or 1
        ctx = multiprocessing.get_context("fork")
        self.pool = concurrent.futures.ProcessPoolExecutor(
            self.workers, mp_context=ctx, initializer=init_local_worker, initargs=(os.getpid(),)
        )
        self.where = f"{self.workers} local worker process(es)"

    @property
    def slots(self) -> int:
        """The points that run at once: the worker processes."""
        return self.workers

    def submit(self, fn: Callable[..., Any], *args: Any) -> Future:
        try:
            return self.pool.submit(call_local, fn, *args)
        except concurrent.futures.process.BrokenProcessPool:
            raise PoolLost("the local worker processes ended (killed from outside?)") from None

    def check(self) -> None:
        """Raises PoolLost when the workers cannot take points any more."""
        if getattr(self.pool, "_broken", False):
            raise PoolLost("the local worker processes ended (killed from outside?)")

    def wait(self, futures: Iterable[Future], timeout: float) -> set[Future]:
        done, _ = concurrent.futures.wait(
            futures, timeout=timeout, return_when=concurrent.futures.FIRST_COMPLETED
        )
        return done

    def cancel_waiting(self, futures: Iterable[Future]) -> set[Future]:
        return {f for f in futures if f.cancel()}

    def cancel(self, futures: Iterable[Future]) -> None:
        for f in futures:
            f.cancel()

    def result(self, future: Future) -> Any:
        return future.result()

    def abort(self) -> None:
        """Ends the workers and their programs now."""
        for p in list(getattr(self.pool, "_processes", {}).values()):
            if p.is_alive():
                p.terminate()
        for p in list(getattr(self.pool, "_processes", {}).values()):
            p.join(10)

    def close(self) -> None:
        self.pool.shutdown(wait=True, cancel_futures=True)


class DaskPool(Pool):
    """The workers of a Dask distributed cluster.

    Parameters
    ----------
    address : str, distributed.Client or cluster
        The scheduler's address (tcp://HOST:PORT, or tls://HOST:PORT with
        `security`), a client connected to it (used as it is and left open), or
        a cluster object (LocalCluster and the like: its scheduler_address).
    timeout : float
        Seconds to wait for the scheduler and for a worker, at the start and
        whenever the cluster has none while points wait.
    security : distributed.Security, optional
        The TLS credentials of a tls:// address.

    Raises
    ------
    RuntimeError
        No Dask distributed, no scheduler there, or no worker within `timeout`.
    """

    detach = False

    def __init__(
        self, address: Any, timeout: float = 30, security: distributed.Security | None = None
    ) -> None:
        try:
            import distributed
        except ImportError:
            raise RuntimeError(
                "--scheduler needs Dask distributed (Debian package " "python3-distributed)"
            ) from None
        self.distributed = distributed
        self.timeout = timeout
        # A client of the caller's is used and left open; any other is ours.
        self.owned = not isinstance(address, distributed.Client)
        if not self.owned:
            self.client = address
            self.address = getattr(address.scheduler, "address", None) or str(address)
            if address.status != "running":
                raise RuntimeError(f"the Dask client given is {address.status}, not running")
        else:
            if not isinstance(address, str) and hasattr(address, "scheduler_address"):
                address = address.scheduler_address
            if not isinstance(address, str):
                raise RuntimeError(
                    "scheduler: give the address of a Dask scheduler (tcp://HOST:PORT), a "
                    f"distributed.Client or a cluster, not {type(address).__name__}"
                )
            self.address = address
            self._connect(address, timeout, security)
            # A lost connection is reported in a line of the study's; the
            # client's own reports of it, before the study notices, keep
            # their lines without their tracebacks.
            for handler in logging.getLogger("distributed").handlers:
                handler.addFilter(_drop_traceback)
        self._wait_for_a_worker(timeout)
        self.where = f"Dask cluster {self.address}"
        self._no_workers_since: float | None = None
        self._last_look = 0.0

    def _connect(self, address: str, timeout: float, security: distributed.Security | None) -> None:
        distributed = self.distributed
        try:
            # Not the default client: the tables are written here, not on the cluster.
            self.client = distributed.Client(
                address, timeout=timeout, security=security, set_as_default=False
            )
        except (OSError, TimeoutError, ValueError, TypeError) as e:
            raise RuntimeError(f"no Dask scheduler at {address}: {e or type(e).__name__}") from None

    def _wait_for_a_worker(self, timeout: float) -> None:
        try:
            self.client.wait_for_workers(1, timeout=timeout)
        except (OSError, TimeoutError):
            if self.owned:
                self.client.close()
            raise RuntimeError(
                f"no Dask worker joined the scheduler at {self.address} within "
                f"{timeout:g} s (--worker-timeout)"
            ) from None

    def check(self) -> None:
        """Raises PoolLost when the scheduler is gone, or when it has had no
        worker for `timeout` seconds."""
        if self.client.status not in ("running", "connecting"):
            self._quiet()
            raise PoolLost(
                f"lost the Dask scheduler at {self.address} (the client is "
                f"{self.client.status})"
            )
        now = time.monotonic()
        if now - self._last_look < 1.0:
            return
        self._last_look = now
        # What the client last heard from the scheduler (it asks every few
        # seconds): no call that could wait on a broken connection.
        workers = len(self.client.scheduler_info().get("workers", {}))
        if workers:
            self._no_workers_since = None
        elif self._no_workers_since is None:
            self._no_workers_since = now
        elif now - self._no_workers_since > self.timeout:
            raise PoolLost(
                f"no Dask worker at {self.address} for {self.timeout:g} s " f"(--worker-timeout)"
            )

    @property
    def slots(self) -> int:
        # From what the client last heard (no call that could wait 30 s on
        # a scheduler just lost).
        """The points that run at once: the threads of the workers the client last heard of."""
        workers = self.client.scheduler_info().get("workers", {})
        return int(max(1, sum(w.get("nthreads", 1) for w in workers.values())))

    def submit(self, fn: Callable[..., Any], *args: Any) -> Future:
        key = (
            f"rocklab-{getattr(args[0], 'get', lambda k: None)('key') or 'task'}-"
            f"{os.urandom(4).hex()}"
        )
        return self.client.submit(fn, *args, key=key, pure=False)

    def wait(self, futures: Iterable[Future], timeout: float) -> set[Future]:
        # The futures' own state (distributed.wait would look for a default
        # client; this one is not).
        end = time.monotonic() + timeout
        while True:
            done = {f for f in futures if f.done()}
            if done or time.monotonic() >= end:
                return done
            time.sleep(0.02)

    def _lost(self, e: BaseException) -> PoolLost:
        """The PoolLost of an error waiting for tasks: the scheduler cancels
        every task when it goes (this study cancels only tasks it no longer
        waits for)."""
        self._quiet()
        reason = (
            "the connection closed and the running points were dropped"
            if isinstance(e, concurrent.futures.CancelledError)
            else f"{type(e).__name__}: {e}"
        )
        return PoolLost(f"lost the Dask scheduler at {self.address} ({reason})")

    def cancel_waiting(self, futures: Iterable[Future]) -> set[Future]:
        busy = {k for keys in self.client.processing().values() for k in keys}
        waiting = {f for f in futures if not f.done() and f.key not in busy}
        if waiting:
            self.client.cancel(list(waiting))
        return waiting

    def cancel(self, futures: Iterable[Future]) -> None:
        if futures and self.client.status == "running":
            try:
                self.client.cancel(list(futures))
            except Exception:  # the scheduler went away meanwhile
                pass

    def result(self, future: Future) -> Any:
        try:
            return future.result()
        except concurrent.futures.CancelledError as e:
            # A task cancelled because the scheduler went away is no fault of
            # its point.
            raise self._lost(e) from None

    def abort(self) -> None:
        """The running tasks finish on their workers and are dropped."""

    def _quiet(self) -> None:
        """The client's own reports of a lost connection (tracebacks of its
        reconnection) say nothing this study does not say in a line."""
        names = [n for n in logging.root.manager.loggerDict if n.startswith("distributed")]
        for name in ["distributed", *names]:
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)
        # Its closing tasks log under other names too (through the root).
        if not logging.root.handlers:
            logging.root.addHandler(logging.NullHandler())

    def close(self) -> None:
        if not self.owned:
            return  # the caller's client stays open
        if self.client.status != "running":
            self._quiet()
        try:
            self.client.close(timeout=5)
        except Exception:  # a scheduler gone already
            pass


def _drop_traceback(record: logging.LogRecord) -> bool:
    """A record of Dask's logged without the traceback it carries."""
    record.exc_info = None
    record.exc_text = None
    record.stack_info = None
    return True


def make_pool(
    workers: int | None = None,
    scheduler: Any = None,
    worker_timeout: float = 30.0,
    security: distributed.Security | None = None,
) -> Pool:
    """The pool of a run.

    Parameters
    ----------
    workers : int, optional
        Local worker processes (default: one per core), without a scheduler.
    scheduler : str, distributed.Client or cluster, optional
        A Dask cluster (see DaskPool).
    worker_timeout : float
        With a scheduler, the seconds to wait for it and for a worker.
    security : distributed.Security, optional
        The TLS credentials of a tls:// scheduler.

    Returns
    -------
    Pool
        A DaskPool with a scheduler, else a LocalPool.
    """
    if scheduler is not None:
        return DaskPool(scheduler, timeout=worker_timeout, security=security)
    return LocalPool(workers)
