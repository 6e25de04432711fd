"""Shared code of kaven-prepare, kaven-tracks and kaven-plot."""
