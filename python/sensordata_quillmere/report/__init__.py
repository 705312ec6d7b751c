"""sdq-report: a raw pose recording as one page of pictures and a short summary of its timing."""
