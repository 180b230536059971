"""Work spread over processes: local worker processes, many files at once, Dask clusters."""
