import { DatabaseGlyph } from './glyphs';

export interface StorageScreenProps {
  message: string | null;
  onRetry(): void;
}

/** Shown until the workspace is loaded: the loading texts, or the failure and "Try again". */
export function StorageScreen({ message, onRetry }: StorageScreenProps) {
  return (
    <div className="storage-screen" role="main">
      <DatabaseGlyph />
      {message === null ? (
        <>
          <h1>Opening your workspace</h1>
          <p>Preparing the local SQLite database...</p>
        </>
      ) : (
        <>
          <h1>Veltrow could not open its data</h1>
          <p>{message}</p>
          <button type="button" className="primary" onClick={onRetry}>
            Try again
          </button>
        </>
      )}
    </div>
  );
}
